#include "winpe/windows/console_guard.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "winpe/console_events.h"

namespace orlix::winpe::windows {

namespace {

// What the handler reads. A console handler is a plain function the system
// calls on a thread of its own, so this lives for the whole process (it is
// never destroyed under a handler that still waits).
struct GuardState {
    std::mutex mu;
    std::condition_variable ended;
    bool running = false;
    bool closeGreyed = false;  // we greyed the console's Close command and owe it back
};

GuardState& guardState() {
    static GuardState state;
    return state;
}

ConsoleEvent consoleEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT: return ConsoleEvent::CtrlC;
        case CTRL_BREAK_EVENT: return ConsoleEvent::CtrlBreak;
        case CTRL_CLOSE_EVENT: return ConsoleEvent::Close;
        default: return ConsoleEvent::Other;
    }
}

BOOL WINAPI onConsoleEvent(DWORD type) {
    GuardState& state = guardState();
    std::unique_lock lock(state.mu);
    switch (answerConsoleEvent(consoleEvent(type), state.running)) {
        case ConsoleEventAnswer::Swallow: return TRUE;
        case ConsoleEventAnswer::HoldUntilTaskEnds:
            state.ended.wait(lock, [&] { return !state.running; });
            return FALSE;
        case ConsoleEventAnswer::PassOn: break;
    }
    return FALSE;
}

// The console window's system menu, if this process has a console with a
// window (none when the output goes to a file, or under a terminal emulator).
HMENU consoleMenu() {
    HWND console = GetConsoleWindow();
    return console != nullptr ? GetSystemMenu(console, FALSE) : nullptr;
}

// Greys the Close command out; true when it was enabled before, so it must be
// given back later. The close button of the window follows the command.
bool greyConsoleClose() {
    HMENU menu = consoleMenu();
    if (menu == nullptr) return false;
    const UINT before = EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    return before != static_cast<UINT>(-1) && (before & (MF_GRAYED | MF_DISABLED)) == 0;
}

void restoreConsoleClose() {
    if (HMENU menu = consoleMenu(); menu != nullptr) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
}

// Ends the guarding once; with the lock held.
void endGuardLocked(GuardState& state) {
    state.running = false;
    if (state.closeGreyed) {
        restoreConsoleClose();
        state.closeGreyed = false;
    }
    state.ended.notify_all();
}

}  // namespace

ConsoleGuard::ConsoleGuard() {
    GuardState& state = guardState();
    {
        std::lock_guard lock(state.mu);
        state.running = true;
        state.closeGreyed = greyConsoleClose();
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ConsoleGuard::~ConsoleGuard() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    GuardState& state = guardState();
    std::lock_guard lock(state.mu);
    endGuardLocked(state);
}

void ConsoleGuard::taskEnded() {
    GuardState& state = guardState();
    std::lock_guard lock(state.mu);
    endGuardLocked(state);
}

}  // namespace orlix::winpe::windows
