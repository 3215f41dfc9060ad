#include "internal/engine/v1/move_partition_resume.h"

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// The disk holding the partition, which the provider shows at whichever
// range its sound GPT copy gives.
Result<runtimePartitionMatch> locateAtEitherPlace(const MovePartitionRequest& request, uint64_t finalOffset) {
    PartitionStableRef ref = partitionStableRefFromMoveRequest(request);
    Result<runtimePartitionMatch> before = LocatePartitionByRuntimeIdentity(ref);
    if (before) return before;
    ref.OriginalOffset = finalOffset;
    Result<runtimePartitionMatch> after = LocatePartitionByRuntimeIdentity(ref);
    if (after) return after;
    return fail(errorf("locate partition at its old or new place: %w", before.error()));
}

}  // namespace

Result<MovePartitionResult> CompleteInterruptedMoveCommit(const MovePartitionRequest& request) {
    const std::string direction = normalizeMovePartitionDirection(request.Direction);
    TRY(validateMoveRequestBasic(request, direction));
    const uint64_t expectedFinal = TRY(movedPartitionOffset(request.OriginalOffset, request.MoveOffsetBytes, direction));
    const runtimePartitionMatch found = TRY(locateAtEitherPlace(request, expectedFinal));
    if (!found.disk.Number) return fail(Error::make("matched disk number is empty"));
    const uint32_t sectorSize = found.disk.LogicalSectorSize.value_or(0);
    if (sectorSize == 0) return fail(Error::make("disk logical sector size is empty"));

    Result<std::unique_ptr<platform::DiskDevice>> opened = platform::platform().devices().openDisk(
        format("\\\\.\\PhysicalDrive%d", *found.disk.Number), platform::DeviceAccess::ReadWrite);
    if (!opened) return fail(errorf("open physical disk: %w", opened.error()));
    std::unique_ptr<platform::DiskDevice> disk = std::move(*opened);
    DiskReaderWriter rw(*disk);

    auto emit = [&](const char* name, uint64_t finalOffset) {
        (void)emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning,
                                 moveCommitCheckpoint(name, finalOffset, direction), CheckpointFailure::WarningOnly);
    };
    emit("gpt_commit_started", 0);
    const uint64_t finalOffset = TRY(completeGPTPartitionEntryMove(
        rw, sectorSize, request.PartitionGUID, request.OriginalOffset, request.OriginalSize, request.MoveOffsetBytes,
        direction, request.Checkpoint, request.CheckpointWarning));
    TRY(refreshDiskProperties(*disk));
    emit("disk_refreshed", finalOffset);
    MovePartitionResult result = TRY(verifyMovedPartition(request, direction, finalOffset));
    emit("postflight_verified", finalOffset);
    return result;
}

}  // namespace orlix::engine
