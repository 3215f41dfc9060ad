#include "internal/engine/v1/move_partition_request.h"

#include "internal/base/format.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::engine {

Result<MovePartitionRequest> movePartitionRequestForLivePartition(std::string_view partitionGUID,
                                                                  std::string_view direction,
                                                                  uint64_t moveOffsetBytes) {
    const std::string wanted = normalizeIdentity(partitionGUID);
    const std::vector<DiskInfo> disks = TRY(QueryAllDisks());
    for (const DiskInfo& disk : disks) {
        if (!disk.Number) continue;
        const std::vector<MSFTPartitionInfo> partitions = TRY(QueryPartitionsByDiskNumber(*disk.Number));
        for (const MSFTPartitionInfo& p : partitions) {
            if (p.IsUnallocated || !p.Guid || normalizeIdentity(*p.Guid) != wanted) continue;
            MovePartitionRequest request;
            request.DiskID = diskIDFromDisk(disk);
            request.DiskPath = disk.Path.value_or("");
            request.DiskSize = disk.Size.value_or(0);
            request.DiskSectorSize = runtimeDiskSectorSize(disk);
            request.DiskNumber = *disk.Number;
            request.PartitionNumber = p.PartitionNumber.value_or(0);
            request.PartitionGUID = *p.Guid;
            request.OriginalOffset = p.Offset.value_or(0);
            request.OriginalSize = p.Size.value_or(0);
            request.MoveOffsetBytes = moveOffsetBytes;
            request.Direction = std::string(direction);
            return request;
        }
    }
    return fail(errorf("partition %s not found", partitionGUID));
}

}  // namespace orlix::engine
