/*
 * Plans how a partition gives up space before it, after it, or both, without touching the disk.
 * The request is checked against the live layout, the amounts are rounded down to the alignment,
 * and the result is one shrink step, followed by a move to the right when front space is wanted. A
 * partition can only be shrunk from its end here, so the shrink frees the front and back amounts
 * together and the move then shifts the front share to the other side. The steps depend on that
 * order.
 */
#include "internal/service/plan/release_partition_space_plan.h"

#include <algorithm>
#include <limits>
#include <span>

#include "internal/base/format.h"
#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/planning_text.h"
#include "internal/service/plan/system_expand_eligibility.h"
#include "internal/service/plan/system_expand_plan.h"

namespace orlix::service {

using engine::MSFTPartitionInfo;
using models::ReleasePartitionSpaceRequest;
using models::SystemExpandPlan;
using models::SystemExpandPlanStep;

// The result is never below the sector size, so the caller, which refuses a sector size of 0
// first, can divide by it. With an offset alignment of 1048576 and 4096-byte sectors it is
// 1048576. A null layout is treated as one without partitions.
uint64_t releasePartitionSpacePlanAlignment(const SystemDiskLayout* layout, uint32_t diskNumber,
                                            uint64_t diskSectorSize) {
    std::span<const MSFTPartitionInfo> partitions;
    if (layout != nullptr) partitions = layout->Partitions;
    return std::max(systemExpandOffsetAlignment(partitions, diskNumber), diskSectorSize);
}

Result<SystemExpandPlan> buildReleasePartitionSpacePlanFromLayout(const SystemDiskLayout* layout,
                                                                  ReleasePartitionSpaceRequest req) {
    // 1. The request.
    if (layout == nullptr) return fail(Error::make("target disk layout is empty"));
    if (!req.DiskNumber) return fail(Error::make("diskNumber is required"));
    if (req.OriginalSize == 0) return fail(Error::make("originalSize is required"));
    if (req.ReleaseFrontBytes == 0 && req.ReleaseBackBytes == 0)
        return fail(Error::make("releaseFrontBytes or releaseBackBytes must be greater than zero"));
    // Compares by subtraction because the sum itself could wrap around. Passing this test also
    // keeps the later sums of requested and of rounded amounts within range.
    if (req.ReleaseFrontBytes > std::numeric_limits<uint64_t>::max() - req.ReleaseBackBytes)
        return fail(Error::make("release bytes overflow"));

    // 2. The live disk; the sector size tested is the live one.
    if (!layout->Disk || !layout->Disk->Size || *layout->Disk->Size == 0)
        return fail(Error::make("target disk size is empty"));
    // Has to be tested for 0 before the remainders below, which divide by it.
    const uint32_t diskSectorSize = systemExpandDiskSectorSize(*layout->Disk);
    if (diskSectorSize == 0) return fail(Error::make("target disk sector size is empty"));
    if (req.OriginalOffset % diskSectorSize != 0)
        return fail(
            errorf("originalOffset %d is not aligned to diskSectorSize %d", req.OriginalOffset, diskSectorSize));
    if (req.OriginalSize % diskSectorSize != 0)
        return fail(errorf("originalSize %d is not aligned to diskSectorSize %d", req.OriginalSize, diskSectorSize));

    // 3. The partition, found again in the live layout.
    const systemExpandPartitionRef ref{std::string(models::SourceKindPartition), req.Partition()};
    auto found = locateSystemExpandPartition(layout->Disk.get(), layout->Partitions, ref);
    if (!found) {
        // The partition may have changed since the layout was read, or since the client recorded
        // it; only the "not found" identity is reported as a stale preview.
        if (found.error().is(errSystemExpandPartitionNotFound))
            return fail(Error::make("target partition preview is stale"));
        return fail(found.error());
    }
    const MSFTPartitionInfo partition = std::move(found->entry);
    // The steps and the plan below dereference these three values without further tests.
    if (!partition.DiskNumber || !partition.Offset || !partition.Size)
        return fail(Error::make("target partition layout is incomplete"));

    // 4. Aligned amounts.
    const uint64_t alignment = releasePartitionSpacePlanAlignment(layout, *partition.DiskNumber, diskSectorSize);
    // Each amount is rounded down on its own, so neither side gives up more than was asked. With
    // an alignment of 1048576, a front of 1500000 becomes 1048576 and a back of 500000 becomes 0,
    // for a total of 1048576.
    const uint64_t front = req.ReleaseFrontBytes - req.ReleaseFrontBytes % alignment;
    const uint64_t back = req.ReleaseBackBytes - req.ReleaseBackBytes % alignment;
    const uint64_t total = front + back;
    // Reached when both amounts are smaller than the alignment, which the earlier test for two
    // zero amounts does not catch.
    if (total == 0) return fail(Error::make("requested release bytes cannot produce a valid aligned plan"));

    // 5-6. A partition that must move (front space wanted) must be movable; a
    // back-only release of a protected partition is allowed only for the
    // Windows partition.
    const SourceMovement movement = front > 0 ? SourceMovement::MustMove : SourceMovement::ShrinkOnly;
    auto maxRelease = systemExpandSourceMaxReleasableBytes(layout, movement, partition);
    if (!maxRelease) return fail(errorf("target partition cannot release space: %w", maxRelease.error()));
    if (total > *maxRelease)
        return fail(errorf("requested release bytes %d exceed maximum releasable bytes %d", total, *maxRelease));

    // 7. Warning.
    std::vector<std::string> warnings;
    // Rounding changes the result without failing the request, so both pairs of amounts are
    // reported to the client.
    if (front != req.ReleaseFrontBytes || back != req.ReleaseBackBytes)
        warnings.push_back(format("release bytes adjusted from front=%d/back=%d to front=%d/back=%d",
                                  req.ReleaseFrontBytes, req.ReleaseBackBytes, front, back));

    planStepDisk disk;
    disk.diskID = systemExpandDiskIDValue(layout->Disk.get());
    disk.diskPath = std::string(trimSpace(layout->Disk->Path.value_or("")));
    disk.diskSize = *layout->Disk->Size;
    disk.diskSectorSize = diskSectorSize;
    // A layout entry without a partition number is shown as 0 in the steps and the plan.
    const uint32_t number = partition.PartitionNumber.value_or(0);
    const std::string_view kind = models::SourceKindPartitionSpaceRelease;

    // 8. Shrink by the whole amount, front and back together.
    std::vector<SystemExpandPlanStep> steps;
    SystemExpandPlanStep shrink;
    shrink.Index = 1;
    shrink.Type = models::StepType::ShrinkSourcePartition;
    shrink.Description = format("shrink partition %d by %d bytes to release front/back space", number, total);
    shrink.Status = models::StepStatusPending;
    shrink.SourceKind = kind;
    shrink.TargetKind = models::TargetKindPartition;
    shrink.DiskID = disk.diskID;
    shrink.DiskPath = disk.diskPath;
    shrink.DiskNumber = *partition.DiskNumber;
    shrink.DiskSize = disk.diskSize;
    shrink.DiskSectorSize = disk.diskSectorSize;
    shrink.PartitionNumber = number;
    shrink.PartitionGUID = partition.Guid.value_or("");
    shrink.DriveLetter = systemExpandPartitionDriveLetterValue(partition);
    // Holds the total, not just the back amount, since all the space is first freed behind the
    // partition. In units of the alignment: offset 100, size 50, front 10 and back 5 shrink to
    // size 35 at offset 100. The move then puts the partition at 110, ending at 145, which leaves
    // 10 units before it and 5 after it.
    shrink.ReleaseBackBytes = total;
    shrink.ExpectedOriginalOffset = *partition.Offset;
    shrink.ExpectedOriginalSize = *partition.Size;
    shrink.ExpectedFinalOffset = *partition.Offset;
    shrink.ExpectedFinalSize = *partition.Size - total;
    steps.push_back(std::move(shrink));

    // 9. Then move right by the front amount.
    if (front > 0) {
        // The move starts from the state the shrink leaves behind, so it is built from a copy with
        // the reduced size. The original record is still needed below for the plan's own fields.
        MSFTPartitionInfo shrunk = partition;
        shrunk.Size = *partition.Size - total;
        // Index 2 places the move after the shrink, which frees the room on the right that the
        // partition moves into.
        SystemExpandPlanStep move =
            TRY(systemExpandMovePartitionStep(2, kind, disk, shrunk, front, MoveDirection::Right));
        move.Description = format("move partition %d to the right by %d bytes to release front space", number, front);
        move.ReleaseFrontBytes = front;
        steps.push_back(std::move(move));
    }

    // 10. The plan: the partition is both target and source.
    SystemExpandPlan plan;
    plan.DiskID = disk.diskID;
    plan.DiskPath = disk.diskPath;
    plan.DiskNumber = *partition.DiskNumber;
    plan.DiskSize = disk.diskSize;
    plan.DiskSectorSize = disk.diskSectorSize;
    plan.TargetPartitionNumber = number;
    plan.TargetPartitionGUID = partition.Guid.value_or("");
    // Target and source fields describe the partition before the run; the state after each step is
    // in the steps.
    plan.TargetOffset = *partition.Offset;
    plan.TargetSize = *partition.Size;
    plan.TargetDriveLetter = systemExpandPartitionDriveLetterValue(partition);
    plan.SourceKind = kind;
    plan.SourcePartitionNumber = number;
    plan.SourcePartitionGUID = plan.TargetPartitionGUID;
    plan.SourceOffset = *partition.Offset;
    plan.SourceSize = *partition.Size;
    // Keeps the amount as requested, while ActualBytes holds the rounded total. In the example of
    // 1500000 and 500000 these are 2000000 and 1048576.
    plan.RequestedBytes = req.ReleaseFrontBytes + req.ReleaseBackBytes;
    plan.ActualBytes = total;
    plan.ReleaseFrontBytes = front;
    // Unlike the shrink step, the plan keeps the front and back shares apart.
    plan.ReleaseBackBytes = back;
    plan.Warnings = std::move(warnings);
    plan.Steps = std::move(steps);
    return plan;
}

}  // namespace orlix::service
