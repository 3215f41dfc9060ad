// The reparse data of a link as FSCTL_GET_REPARSE_POINT returns it, read from
// the raw bytes so the layout is checked against its own lengths instead of
// trusted: a symbolic link (tag 0xA000000C) or a mount point / junction (tag
// 0xA0000003). Layout, little-endian: tag (4), data length (2), reserved (2),
// then substitute-name offset and length, print-name offset and length (2
// each, in bytes within the name buffer), for a symbolic link a 4-byte flags
// word (1 = relative), then the UTF-16 name buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "internal/base/error.h"

namespace orlix::platform {

inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;

struct ReparseLink {
    uint32_t tag = 0;
    bool relative = false;
    std::string substituteName;  // as stored, e.g. \??\C:\target
    std::string printName;
};

// Fails on another tag or on lengths that point outside the buffer.
Result<ReparseLink> parseReparseLink(std::span<const std::byte> data);

// The link text a user reads: a relative link's name as stored; an absolute
// one with the object-manager prefix taken off ("\??\C:\x" → "C:\x",
// "\??\UNC\server\x" → "\\server\x", "\??\Volume{g}\x" → "\\?\Volume{g}\x").
std::string linkTargetText(const ReparseLink& link);

}  // namespace orlix::platform
