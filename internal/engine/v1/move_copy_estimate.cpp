/*
 * Finds a partition by its GUID among those of one disk, opens its volume and adds up the runs
 * that moveCopyRuns makes of the volume's allocation. Each step feeds the next, and a failure at
 * any of them gives nullopt instead of a figure that is too low.
 */
#include "internal/engine/v1/move_copy_estimate.h"

#include "internal/engine/v1/move_copy_runs.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/engine/v1/volume_control.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// Runs are cut at sector edges; 512 divides every sector size, and the
// figure is an estimate.
constexpr uint64_t kEstimateUnit = 512;

}  // namespace

std::optional<uint64_t> EstimateMoveCopyBytes(uint32_t diskNumber, std::string_view partitionGuid) {
    Result<std::vector<MSFTPartitionInfo>> partitions = QueryPartitionsByDiskNumber(diskNumber);
    if (!partitions) return std::nullopt;
    const std::string wanted = normalizeIdentity(partitionGuid);
    for (const MSFTPartitionInfo& p : *partitions) {
        // The number is needed to find the volume and the size to bound the runs, so an entry
        // lacking either is passed over like a foreign one.
        if (!p.Guid || normalizeIdentity(*p.Guid) != wanted || !p.PartitionNumber || !p.Size) continue;
        Result<std::optional<MSFTVolumeInfo>> volume = QueryVolumeByPartition(diskNumber, *p.PartitionNumber);
        if (!volume || !*volume) return std::nullopt;
        Result<std::string> path = normalizeVolumeHandlePath(moveVolumeLockPath(p, **volume));
        if (!path) return std::nullopt;
        auto device = platform::platform().devices().openVolume(*path);
        if (!device || !*device) return std::nullopt;
        Result<platform::VolumeAllocation> allocation = (*device)->allocation();
        if (!allocation) return std::nullopt;
        // The default merge gap applies, so free stretches shorter than 1 MiB are counted as
        // copied.
        Result<std::vector<CopyRun>> runs = moveCopyRuns(*allocation, *p.Size, kEstimateUnit);
        if (!runs) return std::nullopt;
        return copyRunBytes(*runs);
    }
    return std::nullopt;
}

}  // namespace orlix::engine
