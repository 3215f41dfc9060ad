// The machine: registry probes, environment, folders, started programs and
// the shutdown call.
// clang-format off
// <windows.h> first: the other system headers build on it.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <limits>

#include "internal/base/format.h"
#include "internal/platform/command_line.h"
#include "internal/platform/windows/handle.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// A text an API writes into a caller's buffer: grows the buffer while the
// API asks for more. `call` returns the length written (without the NUL),
// or a larger number (the size it needs) when the buffer was too small, or 0
// on failure.
template <class Call>
Result<std::string> growingText(std::string_view name, Call call) {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 16; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(lastOsError(name));
        if (length < buffer.size()) {
            buffer.resize(length);
            return fromWide(buffer);
        }
        buffer.resize(std::max<size_t>(length + 1, buffer.size() * 2));
    }
    return fail(errorf("%s: result keeps growing", name));
}

// SHGetKnownFolderPath lives in shell32, which WinPE may lack: it is looked
// up when needed instead of linked.
std::optional<std::string> knownLocalAppData() {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return std::nullopt;
    using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    auto get =
        reinterpret_cast<GetKnownFolderPath>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
    std::optional<std::string> folder;
    if (get != nullptr) {
        PWSTR path = nullptr;
        if (SUCCEEDED(get(FOLDERID_LocalAppData, 0, nullptr, &path)) && path != nullptr && path[0] != L'\0') {
            folder = fromWide(path);
        }
        CoTaskMemFree(path);
    }
    FreeLibrary(shell);
    return folder;
}

// The token handle is closed on every way out.
Status enableShutdownPrivilege() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
        return fail(errorf("open process token failed: %w", lastOsError("OpenProcessToken")));
    }
    UniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        return fail(errorf("lookup SeShutdownPrivilege failed: %w", lastOsError("LookupPrivilegeValueW")));
    }
    // Success with ERROR_NOT_ALL_ASSIGNED means the account lacks the
    // privilege: the shutdown call would be refused, so say so here.
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    const DWORD code = GetLastError();
    if (!adjusted || code != ERROR_SUCCESS) {
        return fail(errorf("enable SeShutdownPrivilege failed: %w", osError("AdjustTokenPrivileges", code)));
    }
    return ok();
}

class WindowsSystem final : public System {
public:
    bool registryKeyExists(std::string_view subKey) override {
        auto wide = toWide(subKey);
        if (!wide) return false;
        UniqueKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), 0, KEY_QUERY_VALUE, key.out()) == ERROR_SUCCESS;
    }

    std::optional<std::string> environment(std::string_view name) override {
        auto wide = toWide(name);
        if (!wide || wide->empty()) return std::nullopt;
        std::wstring buffer(256, L'\0');
        for (int attempt = 0; attempt < 8; ++attempt) {
            SetLastError(ERROR_SUCCESS);
            const DWORD length =
                GetEnvironmentVariableW(wide->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                // 0 is both "not set" and "set to the empty text".
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (length < buffer.size()) {
                buffer.resize(length);
                return fromWide(buffer);
            }
            buffer.resize(length);
        }
        return std::nullopt;
    }

    Result<std::string> localAppDataFolder() override {
        if (auto folder = knownLocalAppData()) return *folder;
        if (auto folder = environment("LOCALAPPDATA"); folder && !folder->empty()) return *folder;
        return fail(Error::make("%LocalAppData% is not defined"));
    }

    Result<std::string> workingFolder() override {
        return growingText("GetCurrentDirectoryW",
                           [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    }

    Result<std::string> executablePath() override {
        return growingText("GetModuleFileNameW", [](wchar_t* buffer, DWORD size) {
            const DWORD length = GetModuleFileNameW(nullptr, buffer, size);
            // A cut-off name fills the buffer exactly: ask for more room.
            return length == size ? size + 1 : length;
        });
    }

    Result<std::string> system32Folder() override {
        return growingText("GetSystemDirectoryW",
                           [](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
    }

    Result<ProcessResult> runProgram(std::string_view program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout) override {
        const std::wstring application = TRY(widePath(program));
        const std::string line = TRY(windowsCommandLine(program, args));
        std::wstring commandLine = TRY(toWide(line));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION process{};
        // The application name is given, so no search path can substitute
        // another program; CreateProcessW may write into the command line.
        if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
            return fail(lastOsError("CreateProcessW", program));
        }
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        const auto limit = std::clamp<int64_t>(timeout.count(), 0, static_cast<int64_t>(INFINITE) - 1);
        const DWORD waited = WaitForSingleObject(processHandle.get(), static_cast<DWORD>(limit));
        if (waited == WAIT_TIMEOUT) return ProcessResult{ProcessOutcome::TimedOut, 0};
        if (waited != WAIT_OBJECT_0) return fail(lastOsError("WaitForSingleObject", program));
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(processHandle.get(), &exitCode))
            return fail(lastOsError("GetExitCodeProcess", program));
        return ProcessResult{ProcessOutcome::Exited, exitCode};
    }

    Status exitWindows(uint32_t flags, uint32_t reason) override {
        TRY(enableShutdownPrivilege());
        if (!ExitWindowsEx(flags, reason)) return fail(lastOsError("ExitWindowsEx"));
        return ok();
    }

    Result<std::unique_ptr<InstanceLock>> lockSingleInstance() override {
        // In the global namespace, so that a copy started from another
        // session is refused too. The mutex lives while a handle to it is
        // open; the system closes ours when the process ends.
        SetLastError(ERROR_SUCCESS);
        UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
        if (!mutex.valid()) {
            if (GetLastError() == ERROR_ACCESS_DENIED)  // held by a process of another account
                return fail(errorf("CreateMutexW %s: %w", instanceMutexText(), errAnotherInstance()));
            return fail(lastOsError("CreateMutexW", instanceMutexText()));
        }
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return fail(errorf("CreateMutexW %s: %w", instanceMutexText(), errAnotherInstance()));
        return std::unique_ptr<InstanceLock>(std::make_unique<MutexInstanceLock>(std::move(mutex)));
    }

private:
    static constexpr const wchar_t* kInstanceMutexName = L"Global\\Orlix.WinPE.{6b1f3c2e-8d4a-4f5b-9e0c-7a2d1b3c4e5f}";
    static std::string instanceMutexText() { return fromWide(kInstanceMutexName); }

    struct MutexInstanceLock : InstanceLock {
        explicit MutexInstanceLock(UniqueHandle h) : handle(std::move(h)) {}
        UniqueHandle handle;
    };
};

}  // namespace

std::unique_ptr<System> makeSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace orlix::platform::windows
