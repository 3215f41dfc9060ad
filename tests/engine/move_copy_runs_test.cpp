/*
 * Builds small cluster bitmaps by hand and checks which byte ranges moveCopyRuns would copy for
 * them, and which allocations it refuses. Ranges count from the start of the partition, and
 * whatever lies before or after the cluster heap is copied whatever the bitmap says. Each table
 * row passes its allocation and partition size to moveCopyRuns and then, where the two should
 * agree, to allocatedBytes. That second function returns no error: for an allocation it cannot
 * use, it answers with the whole partition size.
 */
#include "internal/engine/v1/move_copy_runs.h"

#include <gtest/gtest.h>

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t KiB = 1024;

// A bitmap of `count` clusters with the given ones in use.
platform::VolumeAllocation allocation(uint64_t clusterSize, uint64_t heapOffset, uint64_t count,
                                      std::vector<uint64_t> used) {
    // The byte count is rounded up, so 10 clusters take 2 bytes. The lowest bit comes first, which
    // puts cluster 9 at bit 1 of byte 1.
    platform::VolumeAllocation a{clusterSize, heapOffset, count, std::vector<uint8_t>((count + 7) / 8)};
    for (uint64_t i : used) a.bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return a;
}

struct RunsCase {
    const char* name;
    platform::VolumeAllocation allocation;
    uint64_t partitionSize;
    uint64_t mergeGap;
    std::vector<CopyRun> want;
};

TEST(MoveCopyRuns, RunsCoverTheHeapOutsideAndEveryUsedCluster) {
    std::vector<uint64_t> all(64);
    for (uint64_t i = 0; i < 64; ++i) all[i] = i;
    // Each wanted run is an offset and a length in bytes. In the FAT case clusters 0 and 1 end at
    // 6 + 4 = 10 KiB and join the tables before them, while cluster 5 starts at 6 + 10 = 16 KiB. A
    // hole is copied only when it is strictly shorter than the gap: clusters 1 and 2 leave 8 KiB,
    // which a gap of 8 KiB skips.
    const RunsCase cases[] = {
        {"empty bitmap: only the slack after the heap", allocation(4 * KiB, 0, 16, {}),
         64 * KiB + 512, 0, {{64 * KiB, 512}}},
        {"full bitmap: one run", allocation(4 * KiB, 0, 64, all), 256 * KiB, 0, {{0, 256 * KiB}}},
        {"bits at both ends, tail slack after the heap", allocation(4 * KiB, 0, 16, {0, 15}), 68 * KiB, 0,
         {{0, 4 * KiB}, {60 * KiB, 8 * KiB}}},
        {"partial last byte: bits past the count are ignored",
         [] {
             auto a = allocation(4 * KiB, 0, 10, {9});
             a.bitmap[1] |= 0xFC;  // clusters 10..15 do not exist
             return a;
         }(),
         40 * KiB, 0, {{36 * KiB, 4 * KiB}}},
        {"FAT heap after the tables", allocation(2 * KiB, 6 * KiB, 8, {0, 1, 5}), 22 * KiB, 0,
         {{0, 10 * KiB}, {16 * KiB, 2 * KiB}}},
        {"whole bytes of used and free clusters", allocation(512, 0, 32, {0, 1, 2, 3, 4, 5, 6, 7, 24}), 16 * KiB, 0,
         {{0, 4 * KiB}, {12 * KiB, 512}}},
        {"holes shorter than the gap are copied", allocation(4 * KiB, 0, 16, {0, 2, 9}), 64 * KiB, 8 * KiB + 1,
         {{0, 12 * KiB}, {36 * KiB, 4 * KiB}}},
        {"a hole of exactly the gap is skipped", allocation(4 * KiB, 0, 16, {0, 3}), 64 * KiB, 8 * KiB,
         {{0, 4 * KiB}, {12 * KiB, 4 * KiB}}},
    };
    for (const RunsCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = moveCopyRuns(c.allocation, c.partitionSize, 512, c.mergeGap);
        ASSERT_TRUE(runs) << runs.error().text();
        EXPECT_EQ(*runs, c.want);
        // With a merge gap the runs may also contain free clusters, so their total matches the
        // used bytes only when the gap is zero.
        if (c.mergeGap == 0) {
            EXPECT_EQ(allocatedBytes(c.allocation, c.partitionSize), copyRunBytes(c.want));
        }
    }
}

TEST(MoveCopyRuns, AllocationsThatDoNotFitAreRefused) {
    // The sums have to be checked without wrapping. In the last case 2^40 times 2^30 is 2^70,
    // which would become 0 in 64 bits and seem to fit.
    const struct {
        const char* name;
        platform::VolumeAllocation allocation;
        uint64_t partitionSize;
        const char* error;
        bool fitsInBytes = false;  // only the sector rule breaks: the used bytes can still be counted
    } cases[] = {
        {"clusters beyond the partition", allocation(4 * KiB, 0, 17, {}), 64 * KiB,
         "volume allocation of 17 clusters of 4096 bytes from 0 does not fit the partition of 65536 bytes"},
        {"heap offset pushes the heap past the end", allocation(4 * KiB, 8 * KiB, 16, {}), 64 * KiB,
         "volume allocation of 16 clusters of 4096 bytes from 8192 does not fit the partition of 65536 bytes"},
        {"no cluster size", allocation(0, 0, 0, {}), 64 * KiB, "volume allocation has no cluster size"},
        {"bitmap shorter than the count",
         [] {
             auto a = allocation(4 * KiB, 0, 16, {});
             a.bitmap.resize(1);
             return a;
         }(),
         64 * KiB, "volume bitmap holds 8 clusters, 16 expected"},
        {"heap not on a sector", allocation(4 * KiB, 100, 4, {}), 64 * KiB,
         "volume allocation of 4096-byte clusters from 100 is not in whole 512-byte sectors", true},
        {"huge counts do not wrap", platform::VolumeAllocation{1ull << 40, 0, 1ull << 30, {}}, 64 * KiB,
         "volume allocation of 1073741824 clusters of 1099511627776 bytes from 0 does not fit the partition of 65536 "
         "bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = moveCopyRuns(c.allocation, c.partitionSize, 512);
        ASSERT_FALSE(runs);
        EXPECT_EQ(runs.error().text(), c.error);
        if (!c.fitsInBytes) {
            EXPECT_EQ(allocatedBytes(c.allocation, c.partitionSize), c.partitionSize);
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
