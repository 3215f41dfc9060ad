/*
 * Converts between UTF-8 and the UTF-16 of the Windows APIs, and builds on that to prepare paths.
 * A long path goes to wide, through the system if it is relative, back to UTF-8 for the prefixing,
 * and to wide once more.
 */
#include "internal/platform/windows/wide.h"

#include <windows.h>

#include "internal/base/format.h"
#include "internal/platform/long_path.h"
#include "internal/platform/utf16.h"
#include "internal/platform/windows/os_error.h"

namespace orlix::platform::windows {

Result<std::wstring> toWide(std::string_view text) {
    auto converted = utf8ToUtf16NoNul(text);
    if (!converted) return fail(errorf("encode %q: %w", text, converted.error()));
    return std::wstring(converted->begin(), converted->end());
}

std::string fromWide(std::wstring_view text) { return utf16ToUtf8(std::u16string(text.begin(), text.end())); }

std::string fromWide(const wchar_t* text) {
    return text == nullptr ? std::string() : fromWide(std::wstring_view(text));
}

Result<std::wstring> widePath(std::string_view path) {
    std::wstring wide = TRY(toWide(path));
    if (wide.size() < kLongPathThreshold || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    std::string absolute(path);
    if (!isAbsoluteWindowsPath(path)) {
        // GetFullPathNameW is not limited to MAX_PATH.
        const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return fail(lastOsError("GetFullPathNameW", path));
        std::wstring full(needed, L'\0');
        const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
        // The sizing call counts the NUL and this one does not: "C:\a" needs 5 and returns 4. A
        // result of needed or more means it did not fit.
        if (length == 0 || length >= needed) return fail(lastOsError("GetFullPathNameW", path));
        full.resize(length);
        absolute = fromWide(full);
    }
    return toWide(extendedLengthPath(absolute));
}

}  // namespace orlix::platform::windows
