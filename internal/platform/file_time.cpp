/*
 * Converts between Windows file times and the system clock by shifting the epoch in 100 ns ticks,
 * clamping what the target type cannot hold.
 */
#include "internal/platform/file_time.h"

#include <chrono>
#include <cstdint>

namespace orlix::platform {

namespace {
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
}

FileTime fileTimeToTimePoint(uint64_t ticks) {
    // Ticks beyond int64 lie after the year 30828: clamp instead of wrapping.
    const int64_t signedTicks = ticks > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ticks);
    // Cannot overflow: signedTicks is at least 0. A tick count equal to kFileTimeUnixEpoch gives
    // 0, the Unix epoch.
    const Ticks sinceUnix = Ticks(signedTicks) - Ticks(kFileTimeUnixEpoch);
    // A nanosecond clock spans only 1678 to 2262: saturate outside it.
    const auto lowest = std::chrono::duration_cast<Ticks>(FileTime::duration::min()) + Ticks(1);
    const auto highest = std::chrono::duration_cast<Ticks>(FileTime::duration::max()) - Ticks(1);
    if (sinceUnix <= lowest) return FileTime::min();
    if (sinceUnix >= highest) return FileTime::max();
    return FileTime(std::chrono::duration_cast<FileTime::duration>(sinceUnix));
}

uint64_t timePointToFileTime(FileTime time) {
    // Floor, not duration_cast, which rounds toward zero: 150 ns before 1970 is -1.5 ticks and
    // must become -2, not -1.
    const Ticks sinceUnix = std::chrono::floor<Ticks>(time.time_since_epoch());
    if (sinceUnix.count() < -kFileTimeUnixEpoch) return 0;
    return static_cast<uint64_t>(sinceUnix.count() + kFileTimeUnixEpoch);
}

}  // namespace orlix::platform
