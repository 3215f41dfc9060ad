// Leaving WinPE: the WinPE tool first, then shutdown.exe, and only when both
// fail the system call itself. One request at a time; its progress and
// failures are shown in the completion page's power line.
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"
#include "winpe/i18n/i18n.h"
#include "winpe/task_runner.h"

namespace orlix::winpe {

namespace {

// A tool still running after this time counts as failed, and the next way out is tried.
constexpr auto powerToolExitLimit = std::chrono::seconds(1);
// How long a request that was accepted blocks further ones before the page reports it as pending.
constexpr auto powerPendingTimeout = std::chrono::seconds(10);

bool isShutdown(std::string_view action) { return equalFoldAscii(action, "shutdown"); }

}  // namespace

std::string powerActionText(std::string_view action) {
    // Anything that does not match shutdown, an empty action included, is treated as a restart.
    return i18n::T(isShutdown(action) ? "power.shutdown" : "power.restart");
}

// The order of the list is the order of the attempts. The arguments of shutdown.exe ask for no
// delay (/t 0) and for programs to be closed by force (/f).
std::vector<powerCommandCandidate> powerCommandCandidates(std::string_view action) {
    if (isShutdown(action)) return {{"wpeutil.exe", {"shutdown"}}, {"shutdown.exe", {"/s", "/t", "0", "/f"}}};
    return {{"wpeutil.exe", {"reboot"}}, {"shutdown.exe", {"/r", "/t", "0", "/f"}}};
}

std::string system32PowerExecutable(std::string_view name) {
    std::string root(trimSpace(platform::platform().system().environment("SystemRoot").value_or("")));
    // An unset or blank SystemRoot falls back to this folder. With X:\Windows set, wpeutil.exe
    // becomes X:\Windows\System32\wpeutil.exe, so the search path plays no part.
    if (root.empty()) root = "C:\\Windows";
    return winpath::join({root, "System32", name});
}

Status startPowerCommand(std::string_view name, const std::vector<std::string>& args) {
    const std::string path = system32PowerExecutable(name);
    // Checked before the start, so that a missing tool gets its own message rather than a failed
    // start.
    if (auto found = platform::platform().files().stat(path); !found)
        return fail(errorf("%s unavailable: %w", name, found.error()));
    auto ran = platform::platform().system().runProgram(path, args, powerToolExitLimit);
    if (!ran) return fail(errorf("start %s failed: %w", name, ran.error()));
    if (ran->outcome == platform::ProcessOutcome::TimedOut)
        return fail(errorf("%s did not exit within %s", name, "1s"));
    if (ran->exitCode != 0) return fail(errorf("%s failed: %w", name, errorf("exit status %d", ran->exitCode)));
    return ok();
}

// Stops at the first tool that succeeds and drops the errors before it. When none does, the errors
// of all attempts are returned together.
Status executePowerCommand(std::string_view action) {
    std::vector<Error> errors;
    for (const powerCommandCandidate& candidate : powerCommandCandidates(action)) {
        auto started = startPowerCommand(candidate.name, candidate.args);
        if (started) return ok();
        errors.push_back(started.error());
    }
    return fail(Error::join(std::move(errors)));
}

// The tools go by `action` and only the system call uses `flags`, so the caller must pass a pair
// that means the same thing.
Status executePowerAction(std::string_view action, uint32_t flags) {
    auto command = executePowerCommand(action);
    if (command) return ok();
    // The platform enables the shutdown privilege before the call.
    if (auto exited = platform::platform().system().exitWindows(flags, 0); !exited)
        return fail(Error::join({command.error(), exited.error()}));
    return ok();
}

void TaskRunner::setPowerMessage(std::string message) {
    {
        std::unique_lock lock(progressMu);
        progress.PowerMessage = std::move(message);
    }
    // Called after the lock is released, so a repaint hook that takes a snapshot at once does not
    // wait for its own thread.
    repaint();
}

void TaskRunner::requestPowerAction(std::string_view action, uint32_t flags) {
    int32_t expected = 0;
    // Only the caller that changes 0 to 1 goes on; a request made while another is in progress
    // returns without a message.
    if (!powerActionStarted.compare_exchange_strong(expected, 1)) return;
    const std::string actionText = powerActionText(action);
    setPowerMessage(format(i18n::T("power.in_progress"), actionText));
    if (auto done = executePowerAction(action, flags); !done) {
        std::string message = format(i18n::T("power.failed"), actionText, done.error().text());
        setPowerMessage(std::move(message));
        // Released after the failure text is set, so a new request cannot have its progress text
        // overwritten by this older failure.
        powerActionStarted.store(0);
        return;
    }
    // On success the flag stays at 1, because the system may need a moment to go down; the timer
    // releases it.
    startPowerActionPendingTimeout(actionText);
}

void TaskRunner::requestPowerActionAsync(std::string action, uint32_t flags) {
    // The worker owns its copy of the action, as the tools can take seconds and the caller's text
    // may be gone by then.
    spawn([this, action = std::move(action), flags] { requestPowerAction(action, flags); });
}

void TaskRunner::startPowerActionPendingTimeout(std::string actionText) {
    spawn([this, actionText = std::move(actionText)] {
        // False means that the runner is closing, so the worker leaves without touching the
        // message.
        if (!clock_.sleep(powerPendingTimeout, &closing_)) return;
        if (powerActionStarted.load() == 0) return;
        std::string message = format(i18n::T("power.pending"), actionText, asciiLower(actionText));
        setPowerMessage(std::move(message));
        // Still running after the wait: the page now says so, and the buttons' requests are
        // accepted again.
        powerActionStarted.store(0);
    });
}

}  // namespace orlix::winpe
