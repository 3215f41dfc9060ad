// Windows path forms for the wide file APIs. Plain paths are limited to
// MAX_PATH characters; the extended-length form ("\\?\C:\...",
// "\\?\UNC\server\share\...") lifts the limit but switches off the system's
// own clean-up, so the path is cleaned here before the prefix goes on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::platform {

// Paths at least this many UTF-16 units long take the extended-length form
// (a folder path must leave room for an 8.3 name below MAX_PATH).
inline constexpr size_t kLongPathThreshold = 248;

// Length of the root of `path`: "C:\" → 3, "\\server\share\" and
// "\\?\Volume{g}\" up to and including their separator, "\" → 1, "C:" → 2,
// a relative path → 0. Either separator is accepted.
size_t windowsPathRootLength(std::string_view path);

// True for "C:\..." and "\\server\share..." and for paths already in the
// "\\?\" or "\\.\" namespaces.
bool isAbsoluteWindowsPath(std::string_view path);

// "/" → "\", repeated separators, "." and ".." removed (".." never climbs
// above the root), no trailing separator except the root's. A path already
// beginning "\\?\" or "\\.\" is returned unchanged: the system takes it
// literally, and so do we.
std::string cleanWindowsPath(std::string_view path);

// The extended-length form of an absolute path: the cleaned path behind
// "\\?\" ("\\?\UNC\" for a share). Paths already in the "\\?\" or "\\.\"
// namespaces and relative paths come back unchanged.
std::string extendedLengthPath(std::string_view path);

// The folders createDirectories must make for `path`, outermost first: each
// ancestor below the root, then the path itself (cleaned).
std::vector<std::string> directoryChain(std::string_view path);

}  // namespace orlix::platform
