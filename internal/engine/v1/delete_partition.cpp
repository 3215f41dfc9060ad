/*
 * Deletes one basic data partition in a fixed order: check the request, find the live partition,
 * check it, lock and dismount its volume, release it, delete, and read the disk again. Each step
 * returns its error at once, so a later step runs only if the earlier ones succeeded. The checks
 * look at the live record that was found, while the final check compares against the offset and
 * size in the request.
 */
#include "internal/engine/v1/delete_partition.h"

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/engine/v1/storage_texts.h"

namespace orlix::engine {

void DeletePartitionResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    writePartitionRefFields(w, Partition);
    w.field("deleted", Deleted);
    w.endObject();
}

Status validateDeletePartitionRequest(const DeletePartitionRequest& req) {
    return validatePartitionStableRef(req.Partition);
}

Result<runtimePartitionMatch> locateAndValidateDeletePartition(const DeletePartitionRequest& req) {
    runtimePartitionMatch match = TRY(LocatePartitionByRuntimeIdentity(req.Partition));
    TRY(validateDeletablePartition(match.partition));
    return match;
}

Status validateDeletablePartition(const MSFTPartitionInfo& partition) {
    // The type is compared as the provider spells it (lower case): anything
    // unusual is refused rather than guessed at.
    if (Normalize(partition.GptType.value_or("")) != gpt::kTypeBasicData)
        return fail(Error::make("only GPT basic data partitions can be deleted"));
    if (!partitionMovePrecheck(partition)) return fail(Error::make("partition is not safe to delete"));
    // The answer is a plain bool, so one message has to cover both an encrypted partition and an
    // unknown state.
    if (partitionBitLockerBlocked(partition))
        return fail(Error::make("partition is BitLocker encrypted or encryption status cannot be verified"));
    return ok();
}

Result<std::unique_ptr<VolumeHandle>> lockAndDismountDeleteVolume(const MSFTPartitionInfo& partition) {
    if (!partition.DiskNumber) return fail(Error::make("partition disk number is empty"));
    if (!partition.PartitionNumber) return fail(Error::make("partition number is empty"));
    // Two levels to tell apart: a failed query is an error, while a successful query without a
    // volume yields a null handle, since there is nothing to lock.
    Result<std::optional<MSFTVolumeInfo>> volume =
        QueryVolumeByPartition(*partition.DiskNumber, *partition.PartitionNumber);
    if (!volume) return fail(errorf("query partition volume: %w", volume.error()));
    if (!*volume) return std::unique_ptr<VolumeHandle>();

    const std::string path = moveVolumeLockPath(partition, **volume);
    if (path.empty()) return fail(Error::make("partition volume path is empty"));
    // The lock comes first, so a volume that cannot be locked is never dismounted.
    std::unique_ptr<VolumeHandle> handle = TRY(LockVolume(path));
    // A failed dismount releases the lock again as the handle goes out of scope.
    TRY(DismountVolume(handle.get()));
    return handle;
}

Status verifyDeletedPartition(const DeletePartitionRequest& req, uint32_t diskNumber) {
    Result<std::vector<MSFTPartitionInfo>> partitions = QueryPartitionsByDiskNumber(diskNumber);
    if (!partitions) return fail(errorf("postflight query partitions: %w", partitions.error()));
    for (const MSFTPartitionInfo& p : *partitions) {
        // The freed space may be listed as an unallocated entry with the same offset and size;
        // counting it would report a successful deletion as failed.
        if (p.IsUnallocated || !p.Offset || !p.Size) continue;
        if (*p.Offset == req.Partition.Offset && *p.Size == req.Partition.Size)
            return fail(Error::make("postflight partition still exists"));
    }
    return ok();
}

Result<DeletePartitionResult> DeletePartition(const DeletePartitionRequest& req) {
    TRY(validateDeletePartitionRequest(req));
    const runtimePartitionMatch match = TRY(locateAndValidateDeletePartition(req));
    // Both numbers are checked before the volume is touched, because the deletion addresses the
    // partition by them alone.
    if (!match.disk.Number) return fail(Error::make("matched disk number is empty"));
    if (!match.partition.PartitionNumber) return fail(Error::make("matched partition number is empty"));
    const uint32_t diskNumber = *match.disk.Number;
    const uint32_t partitionNumber = *match.partition.PartitionNumber;

    // Locked and dismounted so nothing has the volume open, then released:
    // the provider locks the volume itself to delete it and answers "in use"
    // while any lock on it is held, ours included.
    std::unique_ptr<VolumeHandle> lock = TRY(lockAndDismountDeleteVolume(match.partition));
    lock.reset();
    TRY(deletePartitionObject(diskNumber, partitionNumber));
    // An error from here comes after the provider accepted the deletion, so callers must not take
    // it to mean that the disk is unchanged.
    TRY(verifyDeletedPartition(req, diskNumber));

    DeletePartitionResult result;
    // The reference is copied from the request, then its numbers are replaced by those used for
    // the deletion.
    result.Partition = req.Partition;
    result.Partition.Disk.Number = diskNumber;
    result.Partition.Number = partitionNumber;
    result.Deleted = true;
    return result;
}

}  // namespace orlix::engine
