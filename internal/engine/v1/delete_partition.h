// Deleting the source partition of a plan. The partition is re-found on the
// live disk by its stable identity (numbers recorded at planning time may be
// stale), checked once more, its volume locked and dismounted for the whole
// call, deleted through the provider, and the disk re-read to make sure the
// partition is really gone.
//
// Portable: the provider and the volume device are reached through the
// platform seam. Runs synchronously on the task worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/engine/v1/volume_control.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::engine {

// Built by the delete step from its plan step.
struct DeletePartitionRequest {
    PartitionRef Partition;
};

// The request's reference with the disk and partition numbers found at run
// time.
struct DeletePartitionResult {
    PartitionRef Partition;
    bool Deleted = false;

    bool operator==(const DeletePartitionResult&) const = default;
    void writeJson(JsonWriter& w) const;
};

// Validates, locates, locks and dismounts, deletes, and checks that the
// partition is gone. Every check runs before the volume is locked and changes
// nothing; the lock, when one was taken, is released on every way out after
// the post-check. The errors of the inner steps are returned unchanged.
[[nodiscard]] Result<DeletePartitionResult> DeletePartition(const DeletePartitionRequest& req);

// The pieces, in the order DeletePartition uses them.

// validatePartitionStableRef of the request; its message unchanged.
[[nodiscard]] Status validateDeletePartitionRequest(const DeletePartitionRequest& req);

// The live disk and partition the request names, after
// validateDeletablePartition accepted the partition.
[[nodiscard]] Result<runtimePartitionMatch> locateAndValidateDeletePartition(const DeletePartitionRequest& req);

// "only GPT basic data partitions can be deleted" unless the type is the
// basic data GUID in lower case (braces and outer white space ignored);
// "partition is not safe to delete" when a flag forbids it (see
// partitionMovePrecheck); "partition is BitLocker encrypted or encryption
// status cannot be verified" unless BitLocker is positively off.
[[nodiscard]] Status validateDeletablePartition(const MSFTPartitionInfo& partition);

// Locks and dismounts the partition's volume and gives the open handle that
// keeps it locked; nullptr (and no error) when the partition has no volume.
// "partition disk number is empty", "partition number is empty",
// "query partition volume: %w", "partition volume path is empty"; lock and
// dismount errors unchanged (a failed dismount closes the handle again).
[[nodiscard]] Result<std::unique_ptr<VolumeHandle>> lockAndDismountDeleteVolume(const MSFTPartitionInfo& partition);

// Re-reads the disk's partitions: "postflight query partitions: %w", or
// "postflight partition still exists" when a partition still sits at the
// request's offset with the request's size (number and GUID not compared).
[[nodiscard]] Status verifyDeletedPartition(const DeletePartitionRequest& req, uint32_t diskNumber);

}  // namespace orlix::engine
