/*
 * Walks the live disks in the order the query returns them, and each disk's partitions in turn,
 * and builds a move request from the first record whose GUID matches.
 */
#include "internal/engine/v1/move_partition_request.h"

#include "internal/base/format.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::engine {

Result<MovePartitionRequest> movePartitionRequestForLivePartition(std::string_view partitionGUID,
                                                                  std::string_view direction,
                                                                  uint64_t moveOffsetBytes) {
    // Parsed once, so the comparison is between GUID values and not between spellings of the text.
    const PartitionGuid wanted = PartitionGuid::parse(partitionGUID);
    const std::vector<DiskInfo> disks = TRY(QueryAllDisks());
    for (const DiskInfo& disk : disks) {
        // Without a number the disk's partitions cannot be queried, so it is passed over; a query
        // that fails ends the whole search instead.
        if (!disk.Number) continue;
        const std::vector<MSFTPartitionInfo> partitions = TRY(QueryPartitionsByDiskNumber(*disk.Number));
        for (const MSFTPartitionInfo& p : partitions) {
            if (p.IsUnallocated || !p.Guid || partitionGuidOf(p) != wanted) continue;
            MovePartitionRequest request;
            request.Partition.Disk = diskRefFromDisk(disk);
            if (p.PartitionNumber.value_or(0) != 0) request.Partition.Number = p.PartitionNumber;
            request.Partition.GUID = partitionGuidOf(p);
            // A missing offset or size becomes 0 here without an error; the request's checks run
            // only when the move starts.
            request.Partition.Offset = p.Offset.value_or(0);
            request.Partition.Size = p.Size.value_or(0);
            request.MoveOffsetBytes = moveOffsetBytes;
            request.Direction = std::string(direction);
            return request;
        }
    }
    return fail(errorf("partition %s not found", partitionGUID));
}

}  // namespace orlix::engine
