// Completes a disk's partition list with its free stretches ("unallocated"
// extents of the same record type), ordered by offset. Alignment slack is
// hidden, and on a GPT disk the layout ends at the end of the usable area read
// from the primary GPT header, so the backup GPT never shows as free space.
// Nothing here fails: any problem falls back to a less exact disk end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

// Free stretches in front of the first partition and at the disk end are
// shown only from this size up (5 MiB).
inline constexpr uint64_t partitionCompletionEdgeThreshold = 0x500000;

// True for an entry that stands for free space: flagged, or of Kind
// "unallocated" (exact case).
bool partitionIsUnallocated(const MSFTPartitionInfo& partition);

// The ordered list with visible free extents. `disk` may be null; then, or
// when its Size is absent or 0, the result is the sorted list without
// extents. Extents already in `partitions` are dropped and recomputed, so
// completing twice gives the same list. `partitions` is not changed.
std::vector<MSFTPartitionInfo> CompletePartitions(const DiskInfo* disk,
                                                  const std::vector<MSFTPartitionInfo>& partitions);

// A free extent record of `size` bytes at `offset`.
MSFTPartitionInfo newUnallocatedPartition(std::optional<uint32_t> diskNumber, uint64_t offset, uint64_t size);

// Whether an extent exactly as large as the minimum is shown.
enum class EqualToMinimum { Shown, Hidden };

// Appends the extent unless it is smaller than `minVisibleSize` (when that is
// non-zero) or equal to it with EqualToMinimum::Hidden.
void appendVisibleUnallocatedPartition(std::vector<MSFTPartitionInfo>& partitions, std::optional<uint32_t> diskNumber,
                                       uint64_t offset, uint64_t size, uint64_t minVisibleSize,
                                       EqualToMinimum hideEqualSize);

// The threshold for free stretches between partitions: the largest of the
// sector size, the common alignment of the offsets, and the first offset when
// it is a power of two.
uint64_t minimumVisibleUnallocatedExtentSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions);

// Where the completed layout ends: the raw size for a non-GPT disk, the end of
// the usable area read from the disk's primary GPT header ("\\.\PhysicalDrive%d"
// opened for reading), or the tail estimate when the header cannot be used.
uint64_t visibleDiskSizeForPartitionCompletion(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions);

struct PartitionCompletionTailStats {
    uint64_t lastPartitionEnd = 0;
    uint64_t knownFreeBefore = 0;
    uint64_t largestNonTailGap = 0;
};

uint64_t tailFallbackVisibleDiskSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions);
PartitionCompletionTailStats partitionCompletionTailFallbackStats(uint64_t diskSize,
                                                                  const std::vector<MSFTPartitionInfo>& partitions);
// Each gives the estimated layout end, or nullopt when it does not apply.
std::optional<uint64_t> tailFallbackVisibleDiskSizeFromAllocatedSize(const DiskInfo& disk, uint64_t lastPartitionEnd,
                                                                     uint64_t knownFreeBeforeTail);
std::optional<uint64_t> tailFallbackVisibleDiskSizeFromLargestFreeExtent(const DiskInfo& disk,
                                                                         uint64_t lastPartitionEnd,
                                                                         uint64_t largestNonTailGap);

}  // namespace orlix::engine
