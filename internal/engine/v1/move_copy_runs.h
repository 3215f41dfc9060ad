// Which bytes of a partition a move must copy when its file system can say
// which clusters it uses: every byte outside the cluster heap (the boot
// region and tables before it, the backup boot sector and slack after its
// last cluster) plus every cluster in use. Free clusters hold nothing the
// file system will read, so leaving them behind loses nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// A byte range relative to the partition's start.
struct CopyRun {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool operator==(const CopyRun&) const = default;
};

// Free stretches shorter than this are copied with their neighbours. A run
// of its own costs a read request away from the last one: on a hard disk a
// seek of 5 to 8 ms, the time of about 1 MiB at 150 to 250 MB/s; on an
// SSD-backed virtual disk, measured with a cold cache and 64 KiB pieces,
// 1 to 1.5 ms, the time of 0.5 to 1.5 MiB of sequential transfer there.
// Skipping a smaller hole saves less than the extra request costs.
inline constexpr uint64_t moveCopyMergeGapBytes = 1024 * 1024;

// The runs to copy of a partition of `partitionSize` bytes holding the file
// system `allocation` describes, ascending and disjoint, with free
// stretches shorter than `mergeGap` folded in. Every run starts and ends on
// a multiple of `unit` (the sector size). Fails, and the caller copies
// everything, when the allocation does not fit the partition ("volume
// allocation of %d clusters of %d bytes from %d does not fit the partition
// of %d bytes"), its bitmap is short, its cluster size is 0, or its sizes
// are not whole sectors.
[[nodiscard]] Result<std::vector<CopyRun>> moveCopyRuns(const platform::VolumeAllocation& allocation,
                                                        uint64_t partitionSize, uint64_t unit,
                                                        uint64_t mergeGap = moveCopyMergeGapBytes);

// The bytes the runs cover.
uint64_t copyRunBytes(const std::vector<CopyRun>& runs);

// The bytes the file system uses: the allocated clusters (that lie in the
// partition) plus everything outside the heap. What a used-only copy must
// copy at the least.
uint64_t allocatedBytes(const platform::VolumeAllocation& allocation, uint64_t partitionSize);

}  // namespace orlix::engine
