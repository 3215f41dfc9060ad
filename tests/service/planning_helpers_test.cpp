// Pure helpers of planning: names, identities, paths, alignment, ordering,
// middle partitions and move steps.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "internal/service/plan/release_partition_space_plan.h"
#include "internal/service/plan/system_expand_layout.h"
#include "internal/service/plan/system_expand_plan.h"
#include "tests/service/planning_fixtures.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::MSFTPartitionInfo;
using namespace orlix::service::testing;

// Tests the small functions that planning is built from, without a lab or a disk query. Records
// from the shared fixtures go straight into a helper, and the result or the exact error text is
// checked. The groups follow the course of planning: recognising partitions and disks, finding
// paths, choosing an alignment, ordering the layout, picking the partitions in between, and
// working out moves and their limits. Many cases change one field of a record step by step, so the
// order of the lines within a test matters.
TEST(PlanningNames, DriveLetterAndIdentityNormalisation) {
    struct Case {
        std::string in, letter;
    } letters[] = {{"c:", "C"}, {" d ", "D"}, {"", ""}, {"C:\\", "C:\\"}, {"e::", "E:"}};
    // Blanks are trimmed, one trailing colon is dropped and the letter is raised to upper case.
    // Only one colon goes, so "e::" gives "E:", and "C:\" stays because it doesn't end in a colon.
    for (const Case& c : letters) EXPECT_EQ(systemExpandNormalizeDriveLetter(c.in), c.letter) << c.in;
    EXPECT_EQ(systemExpandNormalizeIdentity("{ABC}"), "abc");
    EXPECT_EQ(systemExpandNormalizeIdentity("  {0F1E-AA}  "), "0f1e-aa");
    // Only the outer pair of braces is removed.
    EXPECT_EQ(systemExpandNormalizeIdentity("{{x}}"), "{x}");
}

TEST(PlanningNames, PartitionIdentity) {
    // Same numbers: the same partition even when it has moved.
    EXPECT_TRUE(sameSystemExpandPartitionIdentity(part(0, 3, 10 * MiB, 5 * MiB), part(0, 3, 20 * MiB, 6 * MiB)));
    // Different numbers, but GUID (any case, braces), offset and size agree.
    EXPECT_TRUE(sameSystemExpandPartitionIdentity(part(0, 3, 10 * MiB, 5 * MiB, "{AB-CD}"),
                                                  part(1, 4, 10 * MiB, 5 * MiB, "ab-cd")));
    // The GUIDs match, but the sizes are 5 and 6 MiB. Once the numbers differ, a GUID alone isn't
    // enough.
    EXPECT_FALSE(sameSystemExpandPartitionIdentity(part(0, 3, 10 * MiB, 5 * MiB, "{ab-cd}"),
                                                   part(0, 4, 10 * MiB, 6 * MiB, "{ab-cd}")));
    // Without GUIDs and with different numbers nothing ties them together.
    EXPECT_FALSE(sameSystemExpandPartitionIdentity(part(0, 3, 10 * MiB, 5 * MiB), part(0, 4, 10 * MiB, 5 * MiB)));
}

// The sources are added from the weakest to the strongest, so each new value has to override the
// one before it. The result is in upper case with a colon, whichever source it came from.
TEST(PlanningNames, DriveLetterValuePrefersPartitionTextThenVolumeThenCode) {
    MSFTPartitionInfo p = part(0, 1, MiB, MiB);
    EXPECT_EQ(systemExpandPartitionDriveLetterValue(p), "");
    p.DriveLetter = 'f';
    EXPECT_EQ(systemExpandPartitionDriveLetterValue(p), "F:");
    p.Volume.emplace();
    p.Volume->DriveLetterText = "g";
    EXPECT_EQ(systemExpandPartitionDriveLetterValue(p), "G:");
    p.DriveLetterText = " e: ";
    EXPECT_EQ(systemExpandPartitionDriveLetterValue(p), "E:");
    p.DriveLetter = 0;
    p.DriveLetterText.clear();
    p.Volume->DriveLetterText.clear();
    EXPECT_EQ(systemExpandPartitionDriveLetterValue(p), "");
}

TEST(PlanningNames, DiskIDValue) {
    engine::DiskInfo d;
    EXPECT_EQ(systemExpandDiskIDValue(nullptr), "");
    EXPECT_EQ(systemExpandDiskIDValue(&d), "");
    // A GUID of blanks counts as missing, so the unique id is used instead.
    d.Guid = "  ";
    d.UniqueId = " 5C1D3E6F ";
    EXPECT_EQ(systemExpandDiskIDValue(&d), " 5C1D3E6F ");  // as stored, not trimmed
    d.Guid = "{5c1d}";
    EXPECT_EQ(systemExpandDiskIDValue(&d), "{5c1d}");
}

// A volume path wins over a drive letter. The root path is the same path with exactly one trailing
// backslash.
TEST(PlanningPaths, VolumeAndRootPaths) {
    MSFTPartitionInfo letterOnly = part(0, 1, MiB, MiB);
    letterOnly.DriveLetterText = "e";
    EXPECT_EQ(operationPartitionVolumePath(letterOnly), "E:");
    EXPECT_EQ(operationPartitionRootPath(letterOnly), "E:\\");

    MSFTPartitionInfo withVolume = letterOnly;
    withVolume.Volume.emplace();
    withVolume.Volume->Path = " \\\\?\\Volume{0a1b}\\ ";
    EXPECT_EQ(operationPartitionVolumePath(withVolume), "\\\\?\\Volume{0a1b}\\");
    EXPECT_EQ(operationPartitionRootPath(withVolume), "\\\\?\\Volume{0a1b}\\");
    withVolume.Volume->Path = "\\\\?\\Volume{0a1b}";
    EXPECT_EQ(operationPartitionRootPath(withVolume), "\\\\?\\Volume{0a1b}\\");

    MSFTPartitionInfo mounted = part(0, 1, MiB, MiB);
    // The blank entry is skipped, and forward slashes become backslashes.
    mounted.AccessPaths = {"  ", "C:/Mount/Data"};
    EXPECT_EQ(operationPartitionRootPath(mounted), "C:\\Mount\\Data\\");

    MSFTPartitionInfo codeOnly = part(0, 1, MiB, MiB);
    codeOnly.DriveLetter = 'd';
    EXPECT_EQ(operationPartitionRootPath(codeOnly), "D:\\");
    // With no volume, access path or letter the result is an empty string, not an error.
    EXPECT_EQ(operationPartitionRootPath(part(0, 1, MiB, MiB)), "");
}

// The unit is taken from the offsets already on the disk, so that moves keep to the grid the
// partitions use. Offsets of 1 and 101 MiB give 1 MiB.
TEST(PlanAlignment, GreatestCommonDivisorCappedAtOneMiBAndRaisedToSector) {
    std::vector<MSFTPartitionInfo> whole = {freeSpace(0, 0, MiB), part(0, 1, MiB, 100 * MiB),
                                            part(0, 2, 101 * MiB, 16 * MiB)};
    EXPECT_EQ(systemExpandOffsetAlignment(whole, 0), MiB);

    std::vector<MSFTPartitionInfo> odd = whole;
    // 4096 divides both 1 MiB and this offset, so a single partition off the MiB grid lowers the
    // unit for the whole disk.
    odd.push_back(part(0, 3, 117 * MiB + 4096, MiB));
    EXPECT_EQ(systemExpandOffsetAlignment(odd, 0), 4096u);
    // Other disks and free extents do not count.
    std::vector<MSFTPartitionInfo> others = whole;
    others.push_back(part(1, 1, 4096, MiB));
    others.push_back(freeSpace(0, 117 * MiB + 512, MiB));
    EXPECT_EQ(systemExpandOffsetAlignment(others, 0), MiB);
    // No offsets, or a common divisor above 1 MiB: 1 MiB.
    EXPECT_EQ(systemExpandOffsetAlignment({}, 0), MiB);
    // The common divisor here is 2 MiB.
    std::vector<MSFTPartitionInfo> coarse = {part(0, 1, 2 * MiB, MiB), part(0, 2, 4 * MiB, MiB)};
    EXPECT_EQ(systemExpandOffsetAlignment(coarse, 0), MiB);

    SystemDiskLayout layout;
    layout.Partitions = odd;
    EXPECT_EQ(releasePartitionSpacePlanAlignment(&layout, 0, 512), 4096u);
    // The layout alone would give 4096, but the unit may not be smaller than the sector.
    EXPECT_EQ(releasePartitionSpacePlanAlignment(&layout, 0, 8192), 8192u);
    // A missing layout is accepted and gives the default unit.
    EXPECT_EQ(releasePartitionSpacePlanAlignment(nullptr, 0, 512), MiB);
}

TEST(PlanOrder, DiskThenOffsetThenNumberAndStable) {
    // Without an offset there is nothing to compare by position, so the partition number decides.
    MSFTPartitionInfo noOffset = part(0, 2, 0, MiB);
    noOffset.Offset.reset();
    std::vector<MSFTPartitionInfo> in = {part(1, 1, MiB, MiB), part(0, 3, 50 * MiB, MiB), freeSpace(0, 10 * MiB, MiB),
                                         part(0, 1, MiB, MiB), noOffset};
    std::vector<MSFTPartitionInfo> out = systemExpandOrderedPartitions(in);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].PartitionNumber, 1u);  // disk 0, 1 MiB
    EXPECT_EQ(out[0].DiskNumber, 0u);
    EXPECT_TRUE(out[1].IsUnallocated);      // disk 0, 10 MiB (free, number 0 never decides here)
    EXPECT_EQ(out[2].PartitionNumber, 2u);  // no offset: number 2 sorts before number 3
    EXPECT_EQ(out[3].PartitionNumber, 3u);
    EXPECT_EQ(out[4].DiskNumber, 1u);
}

// The middle partitions are those that have to move. A partition belongs to them if it starts
// between the end of the left one of the pair and the start of the right one. A start exactly at
// that end counts, as partition 3 at 200 MiB shows.
TEST(PlanMiddle, StartOffsetDecidesAndSourceTargetExcluded) {
    const MSFTPartitionInfo target = part(0, 2, 100 * MiB, 100 * MiB);
    const MSFTPartitionInfo source = part(0, 6, 500 * MiB, 100 * MiB);
    std::vector<MSFTPartitionInfo> ordered = {
        part(0, 1, MiB, 99 * MiB),
        target,
        part(0, 3, 200 * MiB, 50 * MiB),
        freeSpace(0, 250 * MiB, 50 * MiB),
        part(0, 4, 300 * MiB, 250 * MiB),  // starts inside, reaches beyond the source start
        part(1, 5, 350 * MiB, MiB),        // another disk
        source};
    auto right = systemExpandMiddlePartitions(ordered, "partition", MoveDirection::Right, target, source);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_EQ(right[0].PartitionNumber, 3u);
    EXPECT_EQ(right[1].PartitionNumber, 4u);

    // Left: the source before the target.
    const MSFTPartitionInfo leftSource = freeSpace(0, 0, MiB);
    const MSFTPartitionInfo leftTarget = part(0, 4, 300 * MiB, 250 * MiB);
    // The source kind is accepted in another case and with a trailing blank. Partition 2, the
    // target of the first call, is an ordinary middle partition here, and partition 4 is left out
    // because it is now the target.
    auto left = systemExpandMiddlePartitions(ordered, "Unallocated ", MoveDirection::Left, leftTarget, leftSource);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].PartitionNumber, 1u);
    EXPECT_EQ(left[2].PartitionNumber, 3u);
}

TEST(PlanMoveStep, FieldsDirectionsAndLimits) {
    planStepDisk d{"{disk}", "\\\\?\\path", 500 * GiB, 4096};
    MSFTPartitionInfo p = part(0, 4, 10 * GiB, 5 * GiB, "{aa-bb}", "F");
    // The index is passed in by the caller and copied to the step; the helper doesn't count.
    auto right = systemExpandMovePartitionStep(3, "partition", d, p, GiB, MoveDirection::Right);
    ASSERT_TRUE(right) << right.error().text();
    EXPECT_EQ(right->Index, 3);
    EXPECT_EQ(right->Type, "move_partition_right");
    EXPECT_EQ(right->Description, "move partition 4 to the right by 1073741824 bytes");
    EXPECT_EQ(right->Direction, "right");
    EXPECT_EQ(right->Status, "pending");
    EXPECT_EQ(right->TargetKind, "partition");
    EXPECT_EQ(right->SourceKind, "partition");
    EXPECT_EQ(right->DiskID, "{disk}");
    EXPECT_EQ(right->DiskSectorSize, 4096u);
    EXPECT_EQ(right->PartitionGUID, "{aa-bb}");
    EXPECT_EQ(right->DriveLetter, "F:");
    EXPECT_EQ(right->MoveOffsetBytes, static_cast<int64_t>(GiB));
    EXPECT_EQ(right->ExpectedOriginalOffset, 10 * GiB);
    EXPECT_EQ(right->ExpectedFinalOffset, 11 * GiB);
    // A move changes the offset only.
    EXPECT_EQ(right->ExpectedFinalSize, 5 * GiB);

    auto left = systemExpandMovePartitionStep(1, "unallocated", d, p, GiB, MoveDirection::Left);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->Type, "move_partition_left");
    EXPECT_EQ(left->ExpectedFinalOffset, 9 * GiB);

    // Each entry breaks one rule: a left move longer than the 10 GiB offset, a distance of 2^63
    // that MoveOffsetBytes can't hold, and a record without a size. The addition is done in
    // uint64_t, since adding 1 to the int64_t maximum would overflow.
    struct Refusal {
        uint64_t bytes;
        MoveDirection direction;
        bool incomplete;
        std::string message;
    } refusals[] = {
        {11 * GiB, MoveDirection::Left, false, "partition 4 offset is too small to move left by 11811160064 bytes"},
        {uint64_t(std::numeric_limits<int64_t>::max()) + 1, MoveDirection::Right, false,
         "move bytes 9223372036854775808 exceed int64 range"},
        {GiB, MoveDirection::Left, true, "move partition layout is incomplete"},
    };
    for (const Refusal& r : refusals) {
        // A fresh copy for each case, so that clearing the size doesn't carry over.
        MSFTPartitionInfo q = p;
        if (r.incomplete) q.Size.reset();
        auto step = systemExpandMovePartitionStep(1, "partition", d, q, r.bytes, r.direction);
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().text(), r.message);
    }
}

// The result is the distance from the start of the first partition to be moved down to the lowest
// offset allowed. That limit is the aligned start of the free space, but at least 1 MiB.
TEST(PlanLeftUnallocated, KeepsFirstMovedPartitionInsideTheExtentAndOutOfFirstMiB) {
    // The second worked example's numbers.
    const MSFTPartitionInfo extent = freeSpace(0, 0, 537919488);
    const MSFTPartitionInfo p2 = part(0, 1, 537919488, GiB);
    const MSFTPartitionInfo target = part(0, 2, 1611661312, 100 * GiB);
    std::vector<MSFTPartitionInfo> middle = {p2};
    // The extent starts at 0, so the limit is 1 MiB: 537919488 - 1048576 = 536870912.
    EXPECT_EQ(*systemExpandLeftUnallocatedMaxMoveBytes(extent, target, middle, MiB), 536870912u);
    // An extent starting at an unaligned offset is rounded up to the unit.
    EXPECT_EQ(*systemExpandLeftUnallocatedMaxMoveBytes(freeSpace(0, 3 * MiB + 512, 10 * MiB), target, {}, MiB),
              1611661312u - 4 * MiB);
    // Nothing to gain when the first moved partition is already at the limit.
    EXPECT_EQ(*systemExpandLeftUnallocatedMaxMoveBytes(extent, part(0, 1, MiB, MiB), {}, MiB), 0u);
    // A missing offset is an error and not a distance of 0. The message tells a middle partition
    // apart from the source or target.
    MSFTPartitionInfo noOffset = p2;
    noOffset.Offset.reset();
    std::vector<MSFTPartitionInfo> broken = {noOffset};
    EXPECT_EQ(systemExpandLeftUnallocatedMaxMoveBytes(extent, target, broken, MiB).error().text(),
              "middle partition layout is incomplete");
    EXPECT_EQ(systemExpandLeftUnallocatedMaxMoveBytes(noOffset, target, {}, MiB).error().text(),
              "source or target partition layout is incomplete");
}

// The source is the first argument, and the answer says on which side of the target it lies.
// Partitions that only touch don't overlap: a source ending at 2 MiB is left of a target starting
// there.
TEST(PlanSourceSide, LeftRightOverlap) {
    EXPECT_EQ(*systemExpandDetermineSourceSide(part(0, 1, MiB, MiB), part(0, 2, 2 * MiB, MiB)), MoveDirection::Left);
    EXPECT_EQ(*systemExpandDetermineSourceSide(part(0, 2, 2 * MiB, MiB), part(0, 1, MiB, MiB)), MoveDirection::Right);
    // The source covers 1 to 3 MiB and the target 2 to 3 MiB, so neither side applies.
    EXPECT_EQ(systemExpandDetermineSourceSide(part(0, 2, MiB, 2 * MiB), part(0, 1, 2 * MiB, MiB)).error().text(),
              "source overlaps target partition");
    MSFTPartitionInfo noSize = part(0, 1, MiB, MiB);
    noSize.Size.reset();
    EXPECT_EQ(systemExpandDetermineSourceSide(noSize, part(0, 2, 2 * MiB, MiB)).error().text(),
              "source or target partition layout is incomplete");
}

// The name comes from the first thing available: the letter, the partition number, the GUID
// without braces in lower case, and finally a fixed word. It is therefore never empty in these
// cases.
TEST(PlanMigration, TargetDirName) {
    MSFTPartitionInfo p = part(0, 5, MiB, MiB, "{AB-CD}");
    EXPECT_EQ(partitionMigrationTargetDirName(" d: ", p), "D");
    EXPECT_EQ(partitionMigrationTargetDirName("", p), "partition-5");
    // Number 0 counts as no number, which brings the GUID into use.
    p.PartitionNumber = 0;
    EXPECT_EQ(partitionMigrationTargetDirName("", p), "partition-ab-cd");
    p.Guid.reset();
    EXPECT_EQ(partitionMigrationTargetDirName("", p), "source");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
