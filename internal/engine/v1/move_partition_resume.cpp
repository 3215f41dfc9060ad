/*
 * Runs only the tail of a move: it finds the partition at either end of the move, opens its disk,
 * has both GPT copies completed, then refreshes and verifies through the same function
 * MovePartition ends with.
 */
#include "internal/engine/v1/move_partition_resume.h"

#include "internal/base/format.h"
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

    (void)emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning,
                             moveCheckpoint("gpt_commit_started", direction), CheckpointFailure::WarningOnly);
    // Built like MovePartition's spec but with the disk size added, which the completion needs to
    // find the backup header if the primary is torn. The size stored in the request wins; the live
    // record is asked only when that is 0, and 0 from both means unknown.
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
    return refreshAndVerifyMovedPartition(request, direction, *disk.device, finalOffset);
}

}  // namespace orlix::engine
