// Completion of a partition list with free extents, over given lists. The
// GPT usable end read from a real image is covered by the lab tests.
#include "internal/engine/v1/complete_partitions.h"

#include <gtest/gtest.h>

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;

MSFTPartitionInfo part(std::optional<uint64_t> offset, std::optional<uint64_t> size,
                       std::optional<uint32_t> number = std::nullopt, std::optional<uint32_t> disk = 0) {
    MSFTPartitionInfo p;
    p.Offset = offset;
    p.Size = size;
    p.PartitionNumber = number;
    p.DiskNumber = disk;
    return p;
}

DiskInfo mbrDisk(uint64_t size) {
    DiskInfo d;
    d.Number = 0;
    d.Size = size;
    d.PartitionStyle = 1;
    d.LogicalSectorSize = 512;
    d.PhysicalSectorSize = 512;
    return d;
}

// The layout as "P@offset+size" and "U@offset+size" items, in MiB.
std::string layout(const std::vector<MSFTPartitionInfo>& list) {
    std::string out;
    for (const auto& p : list) {
        if (!out.empty()) out += ' ';
        out += partitionIsUnallocated(p) ? 'U' : 'P';
        out += p.Offset ? std::to_string(*p.Offset / MiB) : "?";
        out += '+';
        out += p.Size ? std::to_string(*p.Size / MiB) : "?";
    }
    return out;
}

TEST(CompletePartitions, WithoutDiskSizeOnlySortsAndFills) {
    const std::vector<MSFTPartitionInfo> input = {part(20 * MiB, MiB, 2), part(MiB, MiB, 1),
                                                  newUnallocatedPartition(0, 2 * MiB, 18 * MiB)};
    for (const DiskInfo* disk : {static_cast<const DiskInfo*>(nullptr)}) {
        auto got = CompletePartitions(disk, input);
        EXPECT_EQ(layout(got), "P1+1 P20+1");
        EXPECT_EQ(got[0].Kind, "partition");
        EXPECT_EQ(got[0].SizeText, "1.00 MB");
        EXPECT_EQ(got[1].OffsetText, "20.00 MB");
    }
    DiskInfo zero = mbrDisk(0);
    EXPECT_EQ(layout(CompletePartitions(&zero, input)), "P1+1 P20+1");
    DiskInfo absent = mbrDisk(0);
    absent.Size.reset();
    EXPECT_EQ(layout(CompletePartitions(&absent, input)), "P1+1 P20+1");
}

TEST(CompletePartitions, EmptyDisk) {
    DiskInfo big = mbrDisk(100 * GiB);
    auto got = CompletePartitions(&big, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Offset, 0u);
    EXPECT_EQ(got[0].Size, 100 * GiB);
    EXPECT_EQ(got[0].Kind, "unallocated");
    EXPECT_TRUE(got[0].IsUnallocated);
    EXPECT_EQ(got[0].GptTypeText, "Unallocated");
    EXPECT_EQ(got[0].SizeText, "100.00 GB");
    EXPECT_EQ(got[0].OffsetText, "0 B");
    EXPECT_EQ(got[0].DiskNumber, 0u);
    EXPECT_FALSE(got[0].PartitionNumber.has_value());

    DiskInfo tiny = mbrDisk(5 * MiB - 512);
    EXPECT_TRUE(CompletePartitions(&tiny, {}).empty());
}

struct GapCase {
    const char* name;
    std::vector<MSFTPartitionInfo> partitions;
    uint64_t diskSize;
    const char* want;
};

TEST(CompletePartitions, HidesAlignmentSlack) {
    const GapCase cases[] = {
        {"first MiB hidden, 1 MiB gap hidden, 2 MiB gap shown, 4 MiB tail hidden",
         {part(MiB, 10 * MiB, 1), part(12 * MiB, 10 * MiB, 2), part(24 * MiB, 10 * MiB, 3)},
         38 * MiB,
         "P1+10 P12+10 U22+2 P24+10"},
        {"tail of exactly 5 MiB shown", {part(MiB, 10 * MiB, 1)}, 16 * MiB, "P1+10 U11+5"},
        {"leading stretch of exactly 5 MiB shown", {part(5 * MiB, MiB, 1)}, 6 * MiB, "U0+5 P5+1"},
        {"leading stretch under 5 MiB hidden", {part(4 * MiB, MiB, 1)}, 5 * MiB, "P4+1"},
        {"overlap opens no extent and keeps the cursor",
         {part(MiB, 10 * MiB, 1), part(2 * MiB, 3 * MiB, 2), part(13 * MiB, MiB, 3)},
         14 * MiB,
         "P1+10 P2+3 U11+2 P13+1"},
        {"partition past the disk end clips the layout", {part(MiB, 20 * MiB, 1)}, 10 * MiB, "P1+20"},
        // Entries that are not positioned are passed through where they sort;
        // the free stretch shows up before the next positioned partition.
        {"no size: keeps its place, opens no extent",
         {part(MiB, MiB, 1), part(3 * MiB, std::nullopt, 2), part(10 * MiB, MiB, 3)},
         11 * MiB,
         "P1+1 P3+? U2+8 P10+1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskInfo disk = mbrDisk(c.diskSize);
        EXPECT_EQ(layout(CompletePartitions(&disk, c.partitions)), c.want);
    }
}

TEST(CompletePartitions, InteriorThresholdFollowsAlignment) {
    // Offsets that share 2 MiB alignment: a 2 MiB interior gap is hidden, 4 MiB is shown.
    DiskInfo disk = mbrDisk(40 * MiB);
    const std::vector<MSFTPartitionInfo> input = {part(2 * MiB, 2 * MiB, 1), part(6 * MiB, 2 * MiB, 2),
                                                  part(12 * MiB, 28 * MiB, 3)};
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(&disk, input), 2 * MiB);
    EXPECT_EQ(layout(CompletePartitions(&disk, input)), "P2+2 P6+2 U8+4 P12+28");
    // The sector size counts when it is the larger.
    DiskInfo bigSectors = mbrDisk(40 * MiB);
    bigSectors.PhysicalSectorSize = 8 * MiB;
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(&bigSectors, input), 8 * MiB);
    // A first offset that is not a power of two does not count.
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(nullptr, {part(3 * MiB, MiB)}), 3 * MiB);
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(nullptr, {part(3 * MiB, MiB), part(6 * MiB, MiB)}), 3 * MiB);
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(nullptr, {part(4 * MiB, MiB), part(6 * MiB, MiB)}), 4 * MiB);
    EXPECT_EQ(minimumVisibleUnallocatedExtentSize(nullptr, {}), 0u);
}

TEST(CompletePartitions, SortsByOffsetThenNumber) {
    DiskInfo disk = mbrDisk(100 * MiB);
    MSFTPartitionInfo noNumber = part(MiB, MiB, std::nullopt);
    noNumber.Guid = "no-number";
    MSFTPartitionInfo noOffsetA = part(std::nullopt, MiB, std::nullopt);
    noOffsetA.Guid = "a";
    MSFTPartitionInfo noOffsetB = part(std::nullopt, MiB, std::nullopt);
    noOffsetB.Guid = "b";
    auto got = CompletePartitions(&disk, {noOffsetA, noNumber, part(MiB, MiB, 5), noOffsetB, part(MiB, MiB, 4)});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].PartitionNumber, 4u);
    EXPECT_EQ(got[1].PartitionNumber, 5u);
    EXPECT_EQ(got[2].Guid, "no-number");
    // Without an offset they go last, in input order, with no extent between
    // them; the tail extent follows the walk.
    EXPECT_EQ(got[3].Guid, "a");
    EXPECT_EQ(got[4].Guid, "b");
    EXPECT_TRUE(got[5].IsUnallocated);
}

TEST(CompletePartitions, CompletingTwiceGivesTheSameList) {
    DiskInfo disk = mbrDisk(100 * MiB);
    const std::vector<MSFTPartitionInfo> input = {part(MiB, 10 * MiB, 1), part(40 * MiB, 10 * MiB, 2)};
    auto once = CompletePartitions(&disk, input);
    EXPECT_EQ(layout(once), "P1+10 U11+29 P40+10 U50+50");
    EXPECT_EQ(CompletePartitions(&disk, once), once);
    // An extent recognised by its Kind alone is dropped too.
    auto byKind = once;
    for (auto& p : byKind)
        if (p.IsUnallocated) p.IsUnallocated = false;
    EXPECT_EQ(CompletePartitions(&disk, byKind), once);
}

TEST(CompletePartitions, ExtentDiskNumber) {
    DiskInfo disk = mbrDisk(100 * MiB);
    disk.Number.reset();
    auto got = CompletePartitions(&disk, {part(std::nullopt, MiB, 1, 7), part(MiB, MiB, 2, 3)});
    ASSERT_EQ(layout(got), "P1+1 P?+1 U2+98");
    EXPECT_EQ(got[2].DiskNumber, 3u);  // the first of the sorted list that has one

    auto none = CompletePartitions(&disk, {part(MiB, MiB, 1, std::nullopt)});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_FALSE(none[1].DiskNumber.has_value());
}

TEST(CompletePartitions, GptTailFallbacksWithoutDevice) {
    // A GPT disk without a Number cannot be opened: the end comes from the estimates.
    auto gptDisk = [](uint64_t size) {
        DiskInfo d;
        d.Size = size;
        d.PartitionStyle = 2;
        d.LogicalSectorSize = 512;
        return d;
    };
    const std::vector<MSFTPartitionInfo> parts = {part(MiB, 10 * MiB, 1), part(20 * MiB, 10 * MiB, 2)};
    // Allocated size: 100 MiB disk, 20 MiB allocated → 80 MiB free, 10 MiB before the
    // tail (ignoring the first MiB too: 1 + 9), so the tail holds the rest.
    DiskInfo allocated = gptDisk(100 * MiB);
    allocated.AllocatedSize = 20 * MiB;
    // known free before the tail = 1 + 9 = 10 MiB; tail = 80 - 10 = 70 → end at 30 + 70 = 100.
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&allocated, parts), 100 * MiB);
    allocated.AllocatedSize = 21 * MiB;  // one MiB held by the backup GPT
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&allocated, parts), 99 * MiB);
    EXPECT_EQ(layout(CompletePartitions(&allocated, parts)), "P1+10 U11+9 P20+10 U30+69");

    // Largest free extent, when the allocated size does not fit.
    DiskInfo largest = gptDisk(100 * MiB);
    largest.AllocatedSize = 200 * MiB;
    largest.LargestFreeExtent = 60 * MiB;
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&largest, parts), 90 * MiB);
    // ... but not when an interior gap is at least as large as it.
    largest.LargestFreeExtent = 9 * MiB;
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&largest, parts), 30 * MiB);

    // Neither: the end of the last partition.
    DiskInfo bare = gptDisk(100 * MiB);
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&bare, parts), 30 * MiB);
    EXPECT_EQ(layout(CompletePartitions(&bare, parts)), "P1+10 U11+9 P20+10");
}

TEST(CompletePartitions, TailEstimateRules) {
    DiskInfo disk;
    disk.Size = 100;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 50, 0), std::nullopt);
    disk.AllocatedSize = 101;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 50, 0), std::nullopt);
    disk.AllocatedSize = 60;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 50, 0), 90u);
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 50, 41), std::nullopt);  // more free known than total
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 70, 0), std::nullopt);   // tail cannot hold it
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromAllocatedSize(disk, 101, 0), std::nullopt);

    DiskInfo lfe;
    lfe.Size = 100;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 50, 0), std::nullopt);
    lfe.LargestFreeExtent = 0;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 50, 0), std::nullopt);
    lfe.LargestFreeExtent = 10;
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 100, 50), 100u);  // no tail at all
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 50, 10), std::nullopt);
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 50, 9), 60u);
    EXPECT_EQ(tailFallbackVisibleDiskSizeFromLargestFreeExtent(lfe, 95, 0), 100u);

    auto stats = partitionCompletionTailFallbackStats(
        100, {part(10, 10), part(std::nullopt, 5), part(30, 5), part(32, 10), part(60, 80)});
    EXPECT_EQ(stats.knownFreeBefore, 10u + 10u + 18u);
    EXPECT_EQ(stats.largestNonTailGap, 18u);
    EXPECT_EQ(stats.lastPartitionEnd, 100u);
}

TEST(CompletePartitions, EndSaturatesInsteadOfWrapping) {
    DiskInfo disk = mbrDisk(100 * MiB);
    auto got = CompletePartitions(&disk, {part(50 * MiB, UINT64_MAX, 1)});
    EXPECT_EQ(layout(got), "U0+50 P50+17592186044415");
}

TEST(AppendVisibleUnallocatedPartition, MinimumRules) {
    std::vector<MSFTPartitionInfo> list;
    appendVisibleUnallocatedPartition(list, 1, 0, 4, 5, EqualToMinimum::Shown);
    appendVisibleUnallocatedPartition(list, 1, 0, 5, 5, EqualToMinimum::Hidden);
    EXPECT_TRUE(list.empty());
    appendVisibleUnallocatedPartition(list, 1, 0, 5, 5, EqualToMinimum::Shown);
    appendVisibleUnallocatedPartition(list, 1, 0, 1, 0, EqualToMinimum::Shown);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
