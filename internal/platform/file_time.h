// Windows file times: 100-nanosecond intervals since 1601-01-01 UTC.
#pragma once

#include <cstdint>

#include "internal/platform/file_system.h"

namespace orlix::platform {

// Intervals between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;

FileTime fileTimeToTimePoint(uint64_t ticks);

// Times before 1601 are clamped to 0 (a file time is unsigned); finer than
// 100 ns is truncated toward the past.
uint64_t timePointToFileTime(FileTime time);

}  // namespace orlix::platform
