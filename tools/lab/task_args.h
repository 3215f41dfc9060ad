// The words of `orlix-lab task`, checked before the lab is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

// "C:" or "C" (a drive letter), or "3" or "#3" (a partition number; a
// shell takes an unquoted "#" for a comment, so the plain number is the
// usual form).
struct PartitionRef {
    std::optional<char> letter;  // upper case
    std::optional<uint32_t> number;
};
Result<PartitionRef> parsePartitionRef(std::string_view text);

// A size with a unit: B, KiB, MiB, GiB, TiB (powers of 1024) or KB, MB, GB,
// TB (powers of 1000), in any letter case; "1.5GiB" is allowed and rounded
// down to a whole byte. A number without a unit is refused: a wrong guess
// would move gigabytes.
Result<uint64_t> parseSize(std::string_view text);

struct TaskArgs {
    std::string dir;
    std::string scenario;  // "grow" or "release"
    std::optional<PartitionRef> target;
    std::optional<PartitionRef> from, migrate;
    std::optional<std::string> fromFree;  // "left" or "right"
    std::optional<uint64_t> size, front, back;
    uint32_t disk = 0;  // for partition numbers
    std::string out;    // empty: standard output
};
Result<TaskArgs> parseTaskArgs(Args args);

}  // namespace orlix::labtool
