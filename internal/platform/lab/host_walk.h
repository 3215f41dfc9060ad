// A lab path walk in one look at the host, where the host can give it.
//
// Mapping a Windows path looks at each element below the volume's folder
// for links and letter case; on a file copy that is a look per element per
// call, most of the lab's cost. The usual path is there as written with no
// link among its elements, or lacks only its last element, and the host's
// kernel can say so in one walk that refuses links (Linux's openat2).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

struct HostWalk {
    std::string path;                 // base with the elements as found
    std::filesystem::file_type last;  // not following a link; not_found when missing
    // Size and time of the last element, where the walk's look told them.
    std::optional<HostEntry> entry = std::nullopt;
};

// The walk of `elements` (none empty) below `base` when every element but
// the last is a folder there under its own name and none is a link, with the
// last element found as it is, else by the first entry of its folder that
// `sameName` matches, else missing. nullopt wherever that cannot be told in
// one look (a missing or link folder, a host without the call, any error):
// the caller then walks element by element, as it would have anyway.
std::optional<HostWalk> walkWithoutLinks(const std::string& base, std::span<const std::string_view> elements,
                                         bool (*sameName)(std::string_view, std::string_view));

}  // namespace orlix::lab
