// Lexical Windows path rules, the same on every build: both "\" and "/"
// separate elements, and a path may begin with a volume name: a drive ("C:"),
// a share ("\\server\share"), or a device path whose first element belongs
// to the volume ("\\?\C:", "\\?\Volume{...}", "\\.\PhysicalDrive0",
// "\\?\UNC\server\share"). Nothing here touches the file system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::winpath {

constexpr char kSeparator = '\\';

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the leading volume name, 0 when there is none.
size_t volumeNameLength(std::string_view path);
// The leading volume name with "/" turned into "\": "C:", "\\host\share".
std::string volumeName(std::string_view path);

// The shortest equivalent path: "/" becomes "\", repeated separators
// collapse, "." elements go, ".." removes the element before it (never above
// a root). An empty result is ".". A relative path never becomes a volume
// name or a device path: "a\..\c:" cleans to ".\c:".
std::string clean(std::string_view path);

// Elements joined with "\" (none after a drive's bare "C:", so "C:" + "f" is
// "C:f") and cleaned; empty elements are left out; all empty gives "".
std::string join(std::initializer_list<std::string_view> elements);

// The last element, trailing separators ignored: "C:\a\b\" gives "b". An
// empty path gives "."; a path of separators only gives "\".
std::string base(std::string_view path);
// Everything but the last element, cleaned; the volume name is kept:
// "C:\a\b" gives "C:\a", "C:\a" gives "C:\", "\\host\share\x" gives
// "\\host\share\".
std::string dir(std::string_view path);
// The extension of the last element with its dot, or "".
std::string ext(std::string_view path);

// A path is absolute when it names its volume and the root of it ("C:\x"),
// or begins with two separators (a share or a device path). "C:x" and "\x"
// are relative to a current folder.
bool isAbs(std::string_view path);

// `target` relative to `basePath` after cleaning both; elements compare
// without regard to ASCII letter case, as Windows names do. Fails when one is
// rooted and the other is not, when the volumes differ, or when `basePath`
// would need a ".." that cannot be undone:
// "Rel: can't make <target> relative to <base>".
Result<std::string> rel(std::string_view basePath, std::string_view target);

std::string fromSlash(std::string_view path);
std::string toSlash(std::string_view path);

}  // namespace orlix::winpath
