#include "internal/platform/file_time.h"

#include <gtest/gtest.h>

namespace orlix::platform {
namespace {
namespace ORLIX_UNITY_ID {

using namespace std::chrono;

TEST(FileTimes, KnownInstants) {
    EXPECT_EQ(fileTimeToTimePoint(kFileTimeUnixEpoch), FileTime{});
    EXPECT_EQ(timePointToFileTime(FileTime{}), static_cast<uint64_t>(kFileTimeUnixEpoch));
    // 2024-01-01T00:00:00Z
    const FileTime newYear = sys_days{year{2024} / 1 / 1};
    EXPECT_EQ(timePointToFileTime(newYear), 133485408000000000u);
    EXPECT_EQ(fileTimeToTimePoint(133485408000000000u), newYear);
}

TEST(FileTimes, RoundTripKeeps100NanosecondSteps) {
    const FileTime t = sys_days{year{2026} / 12 / 15} + hours{3} + nanoseconds{123456700};
    EXPECT_EQ(fileTimeToTimePoint(timePointToFileTime(t)), t);
    // Finer than a tick is cut toward the past.
    EXPECT_EQ(fileTimeToTimePoint(timePointToFileTime(t + nanoseconds{99})), t);
}

TEST(FileTimes, OutOfRangeValuesSaturate) {
    // 1601 lies outside a nanosecond clock's range: no wrap-around.
    EXPECT_EQ(fileTimeToTimePoint(0), FileTime::min());
    EXPECT_EQ(fileTimeToTimePoint(UINT64_MAX), FileTime::max());
    // And back: the earliest instant stays before 1970, it does not wrap.
    EXPECT_LT(timePointToFileTime(FileTime::min()), static_cast<uint64_t>(kFileTimeUnixEpoch));
    EXPECT_GT(timePointToFileTime(FileTime::max()), static_cast<uint64_t>(kFileTimeUnixEpoch));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform
