/*
 * Turns Win32 and COM failure codes into Error values with one text layout: call, object, message
 * and code. The three public functions find a message and, for codes meaning "missing" or "already
 * there", a sentinel, then hand both to compose. Messages come from a fixed WMI table first and
 * the system's tables second. Callers can therefore test for errNotExist or errExist without
 * knowing Windows codes.
 */
#include "internal/platform/windows/os_error.h"

#include <windows.h>

#include <string>

#include "internal/base/format.h"
#include "internal/platform/file_system.h"
#include "internal/platform/utf16.h"

namespace orlix::platform::windows {

namespace {

// WMI's own codes, which the system message table may not hold.
const char* wbemMessage(uint32_t code) {
    switch (code) {
        case 0x80041001: return "Generic failure";
        case 0x80041002: return "Not found";
        case 0x80041003: return "Access denied";
        case 0x80041004: return "Provider failure";
        case 0x80041005: return "Type mismatch";
        case 0x80041006: return "Out of memory";
        case 0x80041008: return "Invalid parameter";
        case 0x8004100A: return "Critical error";
        case 0x8004100C: return "Not supported";
        case 0x8004100E: return "Invalid namespace";
        case 0x80041010: return "Invalid class";
        case 0x80041013: return "Provider load failure";
        case 0x80041017: return "Invalid query";
        case 0x80041018: return "Invalid query language";
        case 0x8004101D: return "Unexpected error";
        case 0x80041024: return "Provider not capable";
        case 0x8004102F: return "Invalid method parameters";
        case 0x80041032: return "Call cancelled";
        case 0x80041045: return "Timed out";
        case 0x80041087:
            return "Encrypted connection required (WBEM_E_ENCRYPTED_CONNECTION_REQUIRED): the namespace accepts "
                   "only calls at packet privacy";
        // Null sends systemMessage on to the system tables.
        default: return nullptr;
    }
}

std::string systemMessage(uint32_t code) {
    // Ours first, so a WMI code reads the same on every system.
    if (const char* wbem = wbemMessage(code)) return wbem;
    wchar_t* buffer = nullptr;
    // No insert arguments are passed, so placeholders such as %1 must be left as text; without
    // IGNORE_INSERTS the call would look for arguments that aren't there.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    // WinHTTP keeps its messages in its own module.
    if (code >= 12000 && code < 13000) {
        // Finds the module only if the process has loaded it and takes no reference, so there is
        // nothing to release. If it is null, the system table alone is searched.
        module = GetModuleHandleW(L"winhttp.dll");
        if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    // With ALLOCATE_BUFFER the call stores a pointer to its own memory in buffer, hence the cast
    // of its address; LocalFree below gives it back.
    const DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        std::u16string wide(buffer, buffer + length);
        text = utf16ToUtf8(wide);
    }
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // System messages usually end in a line break, which is trimmed so the code can follow on the
    // same line.
    return text.empty() ? "unknown error" : text;
}

bool isNotExist(uint32_t code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

bool isExist(uint32_t code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// The sentinel a code stands for, if any.
const Error* sentinelOf(uint32_t code) {
    if (isNotExist(code)) return &errNotExist();
    if (isExist(code)) return &errExist();
    return nullptr;
}

// For DeleteFileW on C:\a.txt with code 5, the English text is "DeleteFileW C:\a.txt: Access is
// denied. (error 5)". An empty object drops its leading space too.
Error compose(std::string_view call, std::string_view object, std::string_view message, std::string codeText,
              const Error* sentinel) {
    std::string text(call);
    if (!object.empty()) {
        text += ' ';
        text += object;
    }
    text += ": ";
    text += message;
    text += " (";
    text += codeText;
    text += ')';
    if (sentinel != nullptr) return Error::wrapping(std::move(text), {*sentinel});
    return Error::make(std::move(text));
}

}  // namespace

Error osError(std::string_view call, uint32_t code, std::string_view object) {
    return compose(call, object, systemMessage(code), format("error %d", code), sentinelOf(code));
}

// Must follow the failed call directly. Arguments are evaluated before the code is read, so if
// preparing one may reset it, save the code first and use osError.
Error lastOsError(std::string_view call, std::string_view object) { return osError(call, GetLastError(), object); }

Error comError(std::string_view call, long hresult, std::string_view object, std::string_view description) {
    // The cast keeps the bits of a negative HRESULT, so it compares and prints as 0x80041003 and
    // the like.
    const auto code = static_cast<uint32_t>(hresult);
    std::string message(description);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    // The caller's description wins when it has text left after trimming; otherwise the code is
    // looked up.
    if (message.empty()) message = systemMessage(code);
    // HRESULT_FROM_WIN32 keeps the Win32 code in its low word.
    const Error* sentinel = (code & 0xFFFF0000) == 0x80070000 ? sentinelOf(code & 0xFFFF) : nullptr;
    // For 0x80070002 the low word is 2, ERROR_FILE_NOT_FOUND, so the error wraps errNotExist;
    // 0x80041002 has another high word and gets no sentinel, though its message is "Not found".
    return compose(call, object, message, format("0x%08x", code), sentinel);
}

}  // namespace orlix::platform::windows
