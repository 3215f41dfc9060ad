#include "internal/engine/v1/move_partition_resume.h"

#include <optional>

#include "internal/base/format.h"
#include "internal/engine/v1/move_boot_sectors.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// The disk holding the partition, which the provider shows at whichever
// range its sound GPT copy gives.
Result<runtimePartitionMatch> locateAtEitherPlace(const MovePartitionRequest& request, uint64_t finalOffset) {
    PartitionStableRef ref = request.Partition;
    // A left move of 256 MiB from 1 GiB is looked for at 1 GiB first, then at 768 MiB. If both
    // looks fail, the error of the first is the one reported.
    Result<runtimePartitionMatch> before = LocatePartitionByRuntimeIdentity(ref);
    if (before) return before;
    ref.Offset = finalOffset;
    Result<runtimePartitionMatch> after = LocatePartitionByRuntimeIdentity(ref);
    if (after) return after;
    return fail(errorf("locate partition at its old or new place: %w", before.error()));
}

}  // namespace

Result<MovePartitionResult> CompleteInterruptedMoveCommit(const MovePartitionRequest& request) {
    const MoveDirection direction = TRY(moveRequestDirection(request));
    TRY(validateMoveRequestBasic(request, direction));
    const PartitionRef& partition = request.Partition;
    const uint64_t expectedFinal = TRY(movedPartitionOffset(partition.Offset, request.MoveOffsetBytes, direction));
    const runtimePartitionMatch found = TRY(locateAtEitherPlace(request, expectedFinal));
    const moveDisk disk = TRY(openMoveDisk(found.disk));
    platform::DiskDevice& rw = *disk.device;

    // The boot sectors as the move brings them before its commit; the run
    // that was cut short may not have made them durable. They lie inside
    // the partition's range, old or new, so the volume is locked first, as
    // for any raw write into a volume, and only when a sector is to change.
    // Declared after the disk so that the lock is released first.
    std::optional<moveVolumeLock> lock;
    auto lockVolume = [&]() -> Status {
        lock = TRY(lockAndDismountMoveVolume(found.partition));
        return ok();
    };
    bootSectorsOutcome boot =
        updateMovedBootSectors(rw, {disk.sectorSize, partition.Offset, expectedFinal, partition.Size}, direction,
                               request.Checkpoint, request.CheckpointWarning, lockVolume);

    (void)emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning,
                             moveCheckpoint("gpt_commit_started", direction), CheckpointFailure::WarningOnly);
    const gptMoveSpec gptMove{
        .sectorSize = disk.sectorSize,
        .partitionGUID = partition.GUID.text(),
        .originalOffset = partition.Offset,
        .originalSize = partition.Size,
        .moveOffsetBytes = request.MoveOffsetBytes,
        .direction = direction,
        .diskSizeBytes = partition.Disk.Size != 0 ? partition.Disk.Size : found.disk.Size.value_or(0)};
    const uint64_t finalOffset =
        TRY(completeGPTPartitionEntryMove(rw, gptMove, request.Checkpoint, request.CheckpointWarning));
    MovePartitionResult result = TRY(refreshAndVerifyMovedPartition(request, direction, *disk.device, finalOffset));
    result.Notes = std::move(boot.notes);
    result.Warnings = std::move(boot.warnings);
    return result;
}

Status ResumeMoveRollback(const MovePartitionRequest& request, const moveRollbackRegion& region,
                          uint64_t resumedBytes, const std::string& why) {
    const MoveDirection direction = TRY(moveRequestDirection(request));
    TRY(validateMoveRequestBasic(request, direction));
    // The table never changed: the partition is at its old place.
    const runtimePartitionMatch found = TRY(LocatePartitionByRuntimeIdentity(request.Partition));
    const moveDisk disk = TRY(openMoveDisk(found.disk));
    const moveVolumeLock lock = TRY(lockAndDismountMoveVolume(found.partition));
    TRY(rollBackMoveCopy(*disk.device, {.region = region,
                                        .chunkSizeBytes = request.ChunkSizeBytes,
                                        .sectorSizeBytes = disk.sectorSize,
                                        .resumedBytes = resumedBytes,
                                        .why = why,
                                        .retry = moveRetryPolicy(),
                                        .checkpoint = request.Checkpoint,
                                        .checkpointWarning = request.CheckpointWarning}));
    return fail(moveUndoneError(moveLabel(request.Partition), Error::make(why)));
}

}  // namespace orlix::engine
