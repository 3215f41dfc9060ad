// UTF-8 texts to and from the wide strings of the Windows APIs, and paths in
// the form the wide file APIs accept at any length. Internal to
// internal/platform/windows.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::platform::windows {

// For a text the system reads up to its first NUL: malformed UTF-8 and an
// embedded NUL are refused. The error names `what` (a path, a name).
Result<std::wstring> toWide(std::string_view text);

std::string fromWide(std::wstring_view text);
std::string fromWide(const wchar_t* text);  // NUL-terminated, nullptr → ""

// A path for the wide file APIs: converted, and in the extended-length form
// when it is too long for the plain form (a relative path is made absolute
// first, since the extended form cannot be relative).
Result<std::wstring> widePath(std::string_view path);

}  // namespace orlix::platform::windows
