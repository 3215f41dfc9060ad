#include "internal/service/plan/system_expand_plan.h"

#include <algorithm>
#include <limits>

#include "internal/base/format.h"
#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/planning_text.h"
#include "internal/service/plan/system_expand_eligibility.h"

namespace orlix::service {

using engine::MSFTPartitionInfo;
using models::SystemExpandOperationRequest;
using models::SystemExpandPlan;
using models::SystemExpandPlanStep;

namespace {

// The fields every step of the plan shares, filled for the step's partition.
SystemExpandPlanStep planStep(int64_t index, models::StepType type, std::string description,
                              std::string_view sourceKind, const planStepDisk& disk,
                              const MSFTPartitionInfo& partition) {
    SystemExpandPlanStep step;
    step.Index = index;
    step.Type = type;
    step.Description = std::move(description);
    step.Status = models::StepStatusPending;
    step.SourceKind = sourceKind;
    step.TargetKind = models::TargetKindPartition;
    step.DiskID = disk.diskID;
    step.DiskPath = disk.diskPath;
    // Absent numbers become 0 here. The builder sets the expected offsets and sizes itself,
    // because they depend on where the step stands in the plan.
    step.DiskNumber = partition.DiskNumber.value_or(0);
    step.DiskSize = disk.diskSize;
    step.DiskSectorSize = disk.diskSectorSize;
    step.PartitionNumber = partition.PartitionNumber.value_or(0);
    step.PartitionGUID = partition.Guid.value_or("");
    step.DriveLetter = systemExpandPartitionDriveLetterValue(partition);
    return step;
}

// A request's partition as the layout search takes it: the recorded disk
// number always, 0 when the request has none.
systemExpandPartitionRef requestRef(std::string kind, PartitionRef partition) {
    partition.Disk.Number = partition.Disk.Number.value_or(0);
    return systemExpandPartitionRef{std::move(kind), std::move(partition)};
}

}  // namespace

Result<SystemExpandPlan> buildSystemExpandPlanFromLayout(std::string_view sourceKindIn, const SystemDiskLayout* layout,
                                                         SystemExpandOperationRequest req) {
    // 1. Inputs.
    const std::string sourceKind = asciiLower(trimSpace(sourceKindIn));
    if (sourceKind.empty()) return fail(Error::make("source kind is required"));
    const bool migration = sourceKind == models::SourceKindPartitionMigration;
    if (!migration && req.RequestedBytes == 0) return fail(Error::make("requestedBytes must be greater than zero"));
    if (layout == nullptr) return fail(Error::make("target disk layout is empty"));
    if (!req.DiskNumber) return fail(Error::make("diskNumber is required"));
    if (req.TargetSize == 0) return fail(Error::make("targetSize must be greater than zero"));
    if (!layout->Disk || !layout->Disk->Size || *layout->Disk->Size == 0)
        return fail(Error::make("target disk size is empty"));
    planStepDisk disk;
    disk.diskID = systemExpandDiskIDValue(layout->Disk.get());
    disk.diskPath = std::string(trimSpace(layout->Disk->Path.value_or("")));
    disk.diskSize = *layout->Disk->Size;

    // 2. Target, found again in the live layout.
    const systemExpandPartitionRef targetRef = requestRef(std::string(models::SourceKindPartition), req.Target());
    auto targetFound = locateSystemExpandPartition(layout->Disk.get(), layout->Partitions, targetRef);
    if (!targetFound) {
        if (targetFound.error().is(errSystemExpandPartitionNotFound))
            return fail(Error::make("target partition preview is stale"));
        return fail(targetFound.error());
    }
    const MSFTPartitionInfo target = std::move(targetFound->entry);
    if (!target.DiskNumber || !target.Offset || !target.Size)
        return fail(Error::make("target partition layout is incomplete"));

    // 3. Source.
    const systemExpandPartitionRef sourceRef = requestRef(sourceKind, req.Source());
    auto sourceFound = locateSystemExpandPartition(layout->Disk.get(), layout->Partitions, sourceRef);
    if (!sourceFound) {
        if (sourceFound.error().is(errSystemExpandPartitionNotFound))
            return fail(Error::make("selected source preview is stale"));
        return fail(sourceFound.error());
    }
    const MSFTPartitionInfo source = std::move(sourceFound->entry);
    if (!source.DiskNumber || !source.Offset || !source.Size)
        return fail(Error::make("selected source layout is incomplete"));
    if (*source.DiskNumber != *target.DiskNumber)
        return fail(Error::make("source and target partition are not on the same disk"));

    // 4. Side. A protected target (the Windows partition) never moves, so it
    // can only grow into space on its right.
    const MoveDirection sourceSide = TRY(systemExpandDetermineSourceSide(source, target));
    const bool left = sourceSide == MoveDirection::Left;
    if (left) {
        if (systemExpandPartitionProtected(layout, target))
            return fail(Error::make("system target partition can only use right-side source space"));
        if (auto can = systemExpandEnsurePartitionCanMove(layout, target); !can)
            return fail(errorf("target partition cannot be moved: %w", can.error()));
    }

    // 5. Middle partitions.
    const std::vector<MSFTPartitionInfo> ordered = systemExpandOrderedPartitions(layout->Partitions);
    const std::vector<MSFTPartitionInfo> middle =
        systemExpandMiddlePartitions(ordered, sourceKind, sourceSide, target, source);
    for (const MSFTPartitionInfo& p : middle)
        if (auto can = systemExpandEnsurePartitionCanMove(layout, p); !can)
            return fail(errorf("partition %d between source and target cannot be moved: %w",
                               p.PartitionNumber.value_or(0), can.error()));

    // 6. Available bytes.
    uint64_t maxAvailable = 0;
    if (sourceKind == models::SourceKindPartition) {
        // A source on the left only shrinks, as in a back release: the
        // Windows partition may then give space from its end.
        maxAvailable = TRY(systemExpandSourceMaxReleasableBytes(
            layout, left ? SourceMovement::ShrinkOnly : SourceMovement::MustMove, source));
    } else if (sourceKind == models::SourceKindUnallocated) {
        maxAvailable = *source.Size;
    } else {
        if (auto can = systemExpandEnsurePartitionCanMove(layout, source); !can)
            return fail(errorf("selected source partition is not migratable: %w", can.error()));
        if (systemExpandPartitionDriveLetterValue(source).empty() && operationPartitionVolumePath(source).empty())
            return fail(Error::make("selected source partition has no accessible volume path"));
        if (disk.diskID.empty()) return fail(Error::make("target disk stable ID is empty"));
        maxAvailable = *source.Size;
    }

    // The extend is the plan's last step: a target the provider cannot
    // resize must stop the plan before the moves, not after them.
    if (auto can = systemExpandEnsurePartitionCanResize(target); !can)
        return fail(errorf("target partition cannot be extended: %w", can.error()));

    // 7. Alignment.
    uint64_t alignment = systemExpandOffsetAlignment(ordered, *target.DiskNumber);
    disk.diskSectorSize = systemExpandDiskSectorSize(*layout->Disk);
    if (disk.diskSectorSize == 0) return fail(Error::make("target disk sector size is empty"));
    alignment = std::max<uint64_t>(alignment, disk.diskSectorSize);

    // 8. A left unallocated source: the moved partitions must stay inside the
    // extent and out of the first MiB.
    if (sourceKind == models::SourceKindUnallocated && left)
        maxAvailable =
            std::min(maxAvailable, TRY(systemExpandLeftUnallocatedMaxMoveBytes(source, target, middle, alignment)));

    // 9. Actual bytes.
    std::vector<std::string> warnings;
    uint64_t actualBytes = 0;
    if (migration) {
        actualBytes = *source.Size;
        if (req.RequestedBytes != 0 && req.RequestedBytes != actualBytes)
            warnings.push_back(format("requested bytes adjusted from %d to full source partition size %d",
                                      req.RequestedBytes, actualBytes));
    } else {
        actualBytes = std::min(maxAvailable, req.RequestedBytes);
        actualBytes -= actualBytes % alignment;
        if (actualBytes == 0) return fail(Error::make("requested bytes cannot produce a valid aligned plan"));
        if (actualBytes < req.RequestedBytes)
            warnings.push_back(format("requested bytes adjusted from %d to %d", req.RequestedBytes, actualBytes));
    }
    const uint64_t A = actualBytes;
    const uint32_t sourceNumber = source.PartitionNumber.value_or(0);
    const uint32_t targetNumber = target.PartitionNumber.value_or(0);

    // 10. Steps.
    std::vector<SystemExpandPlanStep> steps;
    int64_t stepIndex = 1;
    if (migration) {
        const std::string targetLetter = systemExpandPartitionDriveLetterValue(target);
        if (isBlank(targetLetter)) return fail(Error::make("partition migration target partition has no drive letter"));
        SystemExpandPlanStep migrate =
            planStep(stepIndex++, models::StepType::MigrateSourcePartitionFiles,
                     format("migrate source partition %d files", sourceNumber), sourceKind, disk, source);
        migrate.MigrationTargetDriveLetter = targetLetter;
        migrate.MigrationTargetParentDir = migrationTargetParentDir;
        migrate.MigrationTargetDirName =
            partitionMigrationTargetDirName(systemExpandPartitionDriveLetterValue(source), source);
        migrate.MigrationVerifyHash = false;
        migrate.ExpectedOriginalOffset = *source.Offset;
        migrate.ExpectedOriginalSize = *source.Size;
        migrate.ExpectedFinalOffset = *source.Offset;
        migrate.ExpectedFinalSize = *source.Size;
        steps.push_back(std::move(migrate));

        SystemExpandPlanStep remove =
            planStep(stepIndex++, models::StepType::DeleteSourcePartition,
                     format("delete source partition %d", sourceNumber), sourceKind, disk, source);
        remove.ExpectedOriginalOffset = *source.Offset;
        remove.ExpectedOriginalSize = *source.Size;
        steps.push_back(std::move(remove));
    }
    if (sourceKind == models::SourceKindPartition) {
        SystemExpandPlanStep shrink = planStep(
            stepIndex++, models::StepType::ShrinkSourcePartition,
            format("shrink source partition %d by %d bytes from the back", sourceNumber, A), sourceKind, disk, source);
        shrink.ReleaseBackBytes = A;
        shrink.ExpectedOriginalOffset = *source.Offset;
        shrink.ExpectedOriginalSize = *source.Size;
        shrink.ExpectedFinalOffset = *source.Offset;
        shrink.ExpectedFinalSize = *source.Size - A;
        steps.push_back(std::move(shrink));
        if (!left) {
            if (A > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fail(errorf("actual bytes %d exceed int64 range", A));
            SystemExpandPlanStep move = planStep(
                stepIndex++, models::StepType::MovePartitionRight,
                format("move source partition %d to the right by %d bytes", sourceNumber, A), sourceKind, disk, source);
            move.Direction = MoveDirection::Right;
            move.MoveOffsetBytes = static_cast<int64_t>(A);
            move.ExpectedOriginalOffset = *source.Offset;
            move.ExpectedOriginalSize = *source.Size - A;
            move.ExpectedFinalOffset = *source.Offset + A;
            move.ExpectedFinalSize = *source.Size - A;
            steps.push_back(std::move(move));
        }
    }
    if (!left) {
        // Nearest the source first, so each partition moves into space
        // already freed.
        for (auto it = middle.rbegin(); it != middle.rend(); ++it)
            steps.push_back(
                TRY(systemExpandMovePartitionStep(stepIndex++, sourceKind, disk, *it, A, MoveDirection::Right)));
    } else {
        for (const MSFTPartitionInfo& p : middle)
            steps.push_back(
                TRY(systemExpandMovePartitionStep(stepIndex++, sourceKind, disk, p, A, MoveDirection::Left)));
        SystemExpandPlanStep move =
            TRY(systemExpandMovePartitionStep(stepIndex++, sourceKind, disk, target, A, MoveDirection::Left));
        move.Description = format("move target partition %d to the left by %d bytes", targetNumber, A);
        steps.push_back(std::move(move));
    }
    const uint64_t extendOffset = left ? *target.Offset - A : *target.Offset;
    SystemExpandPlanStep extend =
        planStep(stepIndex++, models::StepType::ExtendTargetPartition,
                 format("extend target partition %d by %d bytes", targetNumber, A), sourceKind, disk, target);
    extend.ExtendBytes = A;
    extend.ExpectedOriginalOffset = extendOffset;
    extend.ExpectedOriginalSize = *target.Size;
    extend.ExpectedFinalOffset = extendOffset;
    extend.ExpectedFinalSize = *target.Size + A;
    steps.push_back(std::move(extend));

    // 11. The plan.
    SystemExpandPlan plan;
    plan.DiskID = disk.diskID;
    plan.DiskPath = disk.diskPath;
    plan.DiskNumber = *target.DiskNumber;
    plan.DiskSize = disk.diskSize;
    plan.DiskSectorSize = disk.diskSectorSize;
    plan.TargetPartitionNumber = targetNumber;
    plan.TargetPartitionGUID = target.Guid.value_or("");
    plan.TargetOffset = *target.Offset;
    plan.TargetSize = *target.Size;
    plan.TargetDriveLetter = systemExpandPartitionDriveLetterValue(target);
    plan.SourceKind = sourceKind;
    if (sourceKind != models::SourceKindUnallocated) {
        plan.SourcePartitionNumber = sourceNumber;
        plan.SourcePartitionGUID = source.Guid.value_or("");
    }
    plan.SourceOffset = *source.Offset;
    plan.SourceSize = *source.Size;
    plan.RequestedBytes = req.RequestedBytes;
    plan.ActualBytes = A;
    plan.Warnings = std::move(warnings);
    plan.Steps = std::move(steps);
    return plan;
}

}  // namespace orlix::service
