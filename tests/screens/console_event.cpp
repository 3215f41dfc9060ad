// Sends console control events to a program that shares its console, as a
// user pressing Ctrl+C in that console would.
//
//   console_event.exe SIGNALS OUTPUT PROGRAM [ARGS...]
//
// Starts PROGRAM with ARGS on this process's console, its standard output and
// error going to the file OUTPUT. Until PROGRAM ends, a file "ctrl-c" or
// "ctrl-break" appearing in the folder SIGNALS is answered by that event sent
// to every process on the console; the file is removed and "<name>.sent" is
// written once this process has received the event itself (so the event
// surely went out), or "<name>.failed" with the reason. Exits with PROGRAM's
// exit code, or 100 and up when it cannot run it.
//
// Under Wine the console must be a real one, which a terminal gives (run
// this under `script`); Wine refuses events on the console it gives to
// programs whose output goes to files, and it has no Ctrl+Break at all.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE received[2];  // set by the handler: Ctrl+C, Ctrl+Break

// Takes the events this process gets from its own sending, so only the
// program can end from them. A handler, not SetConsoleCtrlHandler(nullptr,
// TRUE): that setting would be inherited and make the program ignore Ctrl+C.
BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        SetEvent(received[type]);
        return TRUE;
    }
    return FALSE;
}

// One argument quoted as CommandLineToArgvW splits it back.
void appendQuoted(std::wstring& line, const wchar_t* arg) {
    if (!line.empty()) line += L' ';
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(*p == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += *p;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

void writeFile(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void answerSignal(const std::wstring& signals, const wchar_t* name, DWORD event) {
    const std::wstring path = signals + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    DeleteFileW(path.c_str());
    ResetEvent(received[event]);
    if (!GenerateConsoleCtrlEvent(event, 0)) {
        writeFile(path + L".failed", "GenerateConsoleCtrlEvent failed with error " + std::to_string(GetLastError()));
        return;
    }
    if (WaitForSingleObject(received[event], 5000) != WAIT_OBJECT_0) {
        writeFile(path + L".failed", "the event was sent but did not arrive within 5 s");
        return;
    }
    writeFile(path + L".sent", "sent\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_event SIGNALS OUTPUT PROGRAM [ARGS...]\n");
        return 100;
    }
    for (HANDLE& h : received) h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    const std::wstring signals = argv[1];
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_event: cannot create the output file (error %lu)\n", GetLastError());
        return 101;
    }
    std::wstring line;
    for (int i = 3; i < argc; ++i) appendQuoted(line, argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "console_event: cannot start the program (error %lu)\n", GetLastError());
        return 102;
    }
    CloseHandle(child.hThread);
    CloseHandle(output);
    while (WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT) {
        answerSignal(signals, L"ctrl-c", CTRL_C_EVENT);
        answerSignal(signals, L"ctrl-break", CTRL_BREAK_EVENT);
    }
    DWORD code = 103;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}
