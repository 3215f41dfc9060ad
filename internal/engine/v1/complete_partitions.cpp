/*
 * Sorts a disk's partitions by offset and walks them with a cursor, putting a free extent where
 * the cursor lags behind the next partition or the layout end. CompletePartitions first settles
 * where the layout ends and which gaps are too small to show, then builds the list. The end comes
 * from the GPT header if it can be read, else from estimates based on the allocated size or the
 * largest free extent. Those estimates walk the same list and rely on its order.
 */
#include "internal/engine/v1/complete_partitions.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "internal/base/format.h"
#include "internal/engine/v1/gpt_header.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

constexpr uint16_t partitionStyleGPT = 2;

bool positioned(const MSFTPartitionInfo& p) { return p.Offset.has_value() && p.Size.has_value(); }

// Offset + Size, saturated at the largest value instead of wrapping.
uint64_t partitionEnd(const MSFTPartitionInfo& p) {
    // A missing offset or size counts as 0, so callers check positioned first. The comparison
    // subtracts because offset + size could itself wrap.
    const uint64_t offset = p.Offset.value_or(0), size = p.Size.value_or(0);
    return size > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max() : offset + size;
}

bool diskHasSize(const DiskInfo* disk) { return disk != nullptr && disk->Size.value_or(0) != 0; }

bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The usable end of a GPT disk from its primary header, or nullopt when the
// device or the header cannot be used.
std::optional<uint64_t> usableDiskSizeFromHeader(const DiskInfo& disk) {
    // Number, LogicalSectorSize and Size are read unchecked and the sector size is a divisor
    // below; visibleDiskSizeForPartitionCompletion makes sure they are present and both sizes
    // non-zero.
    const uint32_t sectorSize = *disk.LogicalSectorSize;
    auto device = platform::platform().devices().openDisk(format("\\\\.\\PhysicalDrive%d", *disk.Number),
                                                          platform::DeviceAccess::Read);
    if (!device || !*device) return std::nullopt;
    auto header = readGPTHeaderAt(**device, sectorSize, 1);
    if (!header) return std::nullopt;
    const uint64_t lastUsable = header->lastUsableLBA;
    // lastUsable + 1 would wrap to 0 here and slip through the product check below.
    if (lastUsable == std::numeric_limits<uint64_t>::max()) return std::nullopt;
    // (last usable + 1) × sector size must not wrap: a wrapped product could
    // look plausible and cut the layout short.
    if (lastUsable + 1 > std::numeric_limits<uint64_t>::max() / sectorSize) return std::nullopt;
    // The last usable sector is inclusive, hence the + 1: LBA 2047 with 512-byte sectors gives
    // 2048 × 512 = 1048576.
    const uint64_t usable = (lastUsable + 1) * sectorSize;
    if (usable == 0 || usable > *disk.Size) return std::nullopt;
    return usable;
}

}  // namespace

bool partitionIsUnallocated(const MSFTPartitionInfo& partition) {
    return partition.IsUnallocated || partition.Kind == PartitionKindUnallocated;
}

// Sets both marks that partitionIsUnallocated looks for, so a later completion recognises the
// record and drops it.
MSFTPartitionInfo newUnallocatedPartition(std::optional<uint32_t> diskNumber, uint64_t offset, uint64_t size) {
    MSFTPartitionInfo p;
    p.DiskNumber = diskNumber;
    p.Offset = offset;
    p.Size = size;
    p.Kind = PartitionKindUnallocated;
    p.IsUnallocated = true;
    p.GptTypeText = "Unallocated";
    setPartitionDisplayFields(p);
    return p;
}

void appendVisibleUnallocatedPartition(std::vector<MSFTPartitionInfo>& partitions, std::optional<uint32_t> diskNumber,
                                       uint64_t offset, uint64_t size, uint64_t minVisibleSize,
                                       EqualToMinimum hideEqualSize) {
    if (minVisibleSize != 0 && size < minVisibleSize) return;
    // With a minimum of 0 this still drops an empty extent, which arises when a partition starts
    // beyond a layout end the cursor has already reached.
    if (hideEqualSize == EqualToMinimum::Hidden && size == minVisibleSize) return;
    partitions.push_back(newUnallocatedPartition(diskNumber, offset, size));
}

uint64_t minimumVisibleUnallocatedExtentSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions) {
    uint64_t sectorSize = 0;
    if (disk != nullptr) {
        sectorSize = disk->LogicalSectorSize.value_or(0);
        if (disk->PhysicalSectorSize && *disk->PhysicalSectorSize > sectorSize) sectorSize = *disk->PhysicalSectorSize;
    }
    uint64_t alignment = 0;
    uint64_t firstOffset = 0;
    for (const auto& p : partitions) {
        if (!p.Offset || *p.Offset == 0) continue;
        // gcd(0, x) is x, so the first offset seeds the value. Offsets 1048576 and 1064960 give
        // 16384.
        alignment = std::gcd(alignment, *p.Offset);
        if (firstOffset == 0 || *p.Offset < firstOffset) firstOffset = *p.Offset;
    }
    // One oddly placed partition can shrink the common alignment; a power-of-two first offset
    // keeps the threshold up. For the two offsets above the result is 1048576, not 16384.
    const uint64_t firstOffsetAlignment = isPowerOfTwo(firstOffset) ? firstOffset : 0;
    return std::max(sectorSize, std::max(alignment, firstOffsetAlignment));
}

// Expects the partitions sorted by offset. The cursor holds the furthest end so far, so
// overlapping partitions add no gap. Partitions at 1 to 3 and 5 to 8 on a disk of 10 give
// knownFreeBefore 3, largestNonTailGap 2 and lastPartitionEnd 8.
PartitionCompletionTailStats partitionCompletionTailFallbackStats(uint64_t diskSize,
                                                                  const std::vector<MSFTPartitionInfo>& partitions) {
    PartitionCompletionTailStats stats;
    uint64_t cursor = 0;
    for (const auto& p : partitions) {
        if (!positioned(p)) continue;
        const uint64_t start = *p.Offset;
        if (cursor < start) {
            const uint64_t gap = start - cursor;
            stats.knownFreeBefore += gap;
            stats.largestNonTailGap = std::max(stats.largestNonTailGap, gap);
        }
        cursor = std::max(cursor, partitionEnd(p));
    }
    stats.lastPartitionEnd = std::min(diskSize, cursor);
    return stats;
}

std::optional<uint64_t> tailFallbackVisibleDiskSizeFromAllocatedSize(const DiskInfo& disk, uint64_t lastPartitionEnd,
                                                                     uint64_t knownFreeBeforeTail) {
    if (!disk.Size || !disk.AllocatedSize) return std::nullopt;
    const uint64_t diskSize = *disk.Size, allocated = *disk.AllocatedSize;
    if (allocated > diskSize || lastPartitionEnd > diskSize) return std::nullopt;
    // Free space that is not in a known gap must lie at the tail. If 6 of the disk of 10 are
    // allocated, 4 are free and 3 of them known, so the layout ends at 8 + 1 = 9. The checks
    // around each subtraction keep it from wrapping and reject figures that contradict each other.
    const uint64_t totalFree = diskSize - allocated;
    if (totalFree < knownFreeBeforeTail) return std::nullopt;
    const uint64_t tailFree = totalFree - knownFreeBeforeTail;
    if (diskSize - lastPartitionEnd < tailFree) return std::nullopt;
    return lastPartitionEnd + tailFree;
}

std::optional<uint64_t> tailFallbackVisibleDiskSizeFromLargestFreeExtent(const DiskInfo& disk,
                                                                         uint64_t lastPartitionEnd,
                                                                         uint64_t largestNonTailGap) {
    if (!disk.Size || !disk.LargestFreeExtent || *disk.LargestFreeExtent == 0) return std::nullopt;
    const uint64_t diskSize = *disk.Size, largest = *disk.LargestFreeExtent;
    if (lastPartitionEnd > diskSize) return std::nullopt;
    const uint64_t tailFree = diskSize - lastPartitionEnd;
    if (tailFree == 0) return lastPartitionEnd;
    // A known gap at least this large may itself be the reported extent, which then says nothing
    // about the tail.
    if (largestNonTailGap != 0 && largestNonTailGap >= largest) return std::nullopt;
    return lastPartitionEnd + std::min(largest, tailFree);
}

uint64_t tailFallbackVisibleDiskSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions) {
    if (!diskHasSize(disk)) return 0;
    const uint64_t diskSize = *disk->Size;
    const auto stats = partitionCompletionTailFallbackStats(diskSize, partitions);
    if (auto size = tailFallbackVisibleDiskSizeFromAllocatedSize(*disk, stats.lastPartitionEnd, stats.knownFreeBefore))
        return *size;
    if (auto size =
            tailFallbackVisibleDiskSizeFromLargestFreeExtent(*disk, stats.lastPartitionEnd, stats.largestNonTailGap))
        return *size;
    // Neither figure is usable: the layout ends with the last partition, so no tail extent
    // appears.
    return std::min(diskSize, stats.lastPartitionEnd);
}

uint64_t visibleDiskSizeForPartitionCompletion(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions) {
    if (!diskHasSize(disk)) return 0;
    if (disk->PartitionStyle.value_or(0) != partitionStyleGPT) return *disk->Size;
    if (!disk->Number || disk->LogicalSectorSize.value_or(0) == 0) return tailFallbackVisibleDiskSize(disk, partitions);
    const uint64_t fallbackSize = tailFallbackVisibleDiskSize(disk, partitions);
    return usableDiskSizeFromHeader(*disk).value_or(fallbackSize);
}

std::vector<MSFTPartitionInfo> CompletePartitions(const DiskInfo* disk,
                                                  const std::vector<MSFTPartitionInfo>& partitions) {
    std::vector<MSFTPartitionInfo> ordered;
    ordered.reserve(partitions.size());
    for (const auto& p : partitions) {
        if (partitionIsUnallocated(p)) continue;
        ordered.push_back(p);
        setPartitionDisplayFields(ordered.back());
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const MSFTPartitionInfo& a, const MSFTPartitionInfo& b) {
        // Entries without an offset sort last; equal offsets are ordered by partition number, and
        // full ties keep their input order.
        const uint64_t ao = a.Offset.value_or(std::numeric_limits<uint64_t>::max());
        const uint64_t bo = b.Offset.value_or(std::numeric_limits<uint64_t>::max());
        if (ao != bo) return ao < bo;
        return a.PartitionNumber.value_or(std::numeric_limits<uint32_t>::max()) <
               b.PartitionNumber.value_or(std::numeric_limits<uint32_t>::max());
    });
    if (!diskHasSize(disk)) return ordered;

    const uint64_t diskSize = visibleDiskSizeForPartitionCompletion(disk, ordered);
    std::optional<uint32_t> diskNumber = disk->Number;
    if (!diskNumber) {
        for (const auto& p : ordered)
            if (p.DiskNumber) {
                diskNumber = p.DiskNumber;
                break;
            }
    }
    // Must be computed before the loop, which moves the records out of ordered.
    const uint64_t minVisible = minimumVisibleUnallocatedExtentSize(disk, ordered);

    std::vector<MSFTPartitionInfo> result;
    result.reserve(ordered.size() * 2 + 1);
    // The cursor never exceeds diskSize, because it only advances to min(diskSize, end). The
    // subtractions below therefore cannot wrap, even for a partition reaching past the layout end.
    uint64_t cursor = 0;
    bool seenPositionedPartition = false;
    for (auto& p : ordered) {
        if (!positioned(p)) {
            result.push_back(std::move(p));
            continue;
        }
        const uint64_t start = *p.Offset;
        const uint64_t end = partitionEnd(p);
        if (cursor < start) {
            const uint64_t length = std::min(diskSize, start) - cursor;
            // The leading stretch is judged by the edge threshold: a first partition at 1 MiB
            // shows nothing in front, one at exactly 5 MiB gets an extent.
            if (seenPositionedPartition)
                appendVisibleUnallocatedPartition(result, diskNumber, cursor, length, minVisible,
                                                  EqualToMinimum::Hidden);
            else
                appendVisibleUnallocatedPartition(result, diskNumber, cursor, length, partitionCompletionEdgeThreshold,
                                                  EqualToMinimum::Shown);
        }
        result.push_back(std::move(p));
        // max keeps the cursor from moving back after a partition that lies inside an earlier one;
        // otherwise occupied space would be listed as free.
        cursor = std::max(cursor, std::min(diskSize, end));
        seenPositionedPartition = true;
    }
    if (cursor < diskSize)
        appendVisibleUnallocatedPartition(result, diskNumber, cursor, diskSize - cursor,
                                          partitionCompletionEdgeThreshold, EqualToMinimum::Shown);
    return result;
}

}  // namespace orlix::engine
