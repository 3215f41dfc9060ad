// The checks a move runs before it touches anything: the request itself, the
// live partition, the layout alignment and the free space beside it.
#include <algorithm>
#include <numeric>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/base/text.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::engine {

namespace {

constexpr uint64_t oneMiB = 1024 * 1024;

// Stops at the largest value, since a wrapped end would be a small offset and make occupied space
// look free.
uint64_t saturatingEnd(uint64_t offset, uint64_t size) {
    return offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 4096 & 4095 is 0, while 6 & 5 is
// 4. Zero itself is excluded.
bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// Turns the optional direction of the request into the plain value that the other checks take as
// an argument.
Result<MoveDirection> moveRequestDirection(const MovePartitionRequest& request) {
    if (!request.Direction.value()) return fail(errorf("direction must be %q or %q", "left", "right"));
    return *request.Direction.value();
}

// Looks at the request alone and queries no disk, so a malformed request is refused before any
// lookup. The zero sector size is rejected ahead of the remainders below, which would otherwise
// divide by zero.
Status validateMoveRequestBasic(const MovePartitionRequest& request, MoveDirection direction) {
    const PartitionRef& partition = request.Partition;
    if (trimSpace(partition.Disk.ID).empty()) return fail(Error::make("diskID is required"));
    if (partition.Disk.Size == 0) return fail(Error::make("diskSize is required"));
    if (partition.Disk.SectorSize == 0) return fail(Error::make("diskSectorSize is required"));
    if (trimSpace(partition.GUID.text()).empty()) return fail(Error::make("partitionGUID is required"));
    if (partition.Size == 0) return fail(Error::make("originalSize is required"));
    if (request.MoveOffsetBytes == 0) return fail(Error::make("moveOffsetBytes is required"));
    const uint64_t sector = partition.Disk.SectorSize;
    if (partition.Offset % sector != 0)
        return fail(errorf("originalOffset %d is not aligned to diskSectorSize %d", partition.Offset, sector));
    if (partition.Size % sector != 0)
        return fail(errorf("originalSize %d is not aligned to diskSectorSize %d", partition.Size, sector));
    if (request.MoveOffsetBytes % sector != 0)
        return fail(errorf("moveOffsetBytes %d is not aligned to diskSectorSize %d", request.MoveOffsetBytes, sector));
    // The new offset is not used here. The call is made for its failure when the move would pass
    // the start of the disk or overflow 64 bits.
    TRY(movedPartitionOffset(partition.Offset, request.MoveOffsetBytes, direction));
    return ok();
}

// Finds the live partition first, then judges it against the full partition list of its disk. The
// disk, the partition and that list are returned together, so the caller holds the same data the
// checks saw.
Result<moveTarget> locateAndValidateMoveTarget(const MovePartitionRequest& request, MoveDirection direction) {
    runtimePartitionMatch match = TRY(LocatePartitionByRuntimeIdentity(request.Partition));
    if (!match.disk.Number) return fail(Error::make("matched disk number is empty"));
    std::vector<MSFTPartitionInfo> partitions = TRY(QueryPartitionsByDiskNumber(*match.disk.Number));
    TRY(validateMovablePartition(match.partition));
    TRY(validateMovePartitionLayoutAlignment(request, direction, match.disk, partitions));
    TRY(validateMoveFreeSpace(request, direction, match.disk, partitions));
    return moveTarget{std::move(match.disk), std::move(match.partition), std::move(partitions)};
}

Status validateMovablePartition(const MSFTPartitionInfo& partition) {
    const std::string text = asciiLower(trimSpace(partition.GptType.value_or("")));
    std::string_view type = text;
    if (type.starts_with('{')) type.remove_prefix(1);
    if (type.ends_with('}')) type.remove_suffix(1);
    if (type != gpt::kTypeBasicData && type != gpt::kTypeRecovery)
        return fail(Error::make("only GPT basic data partitions can be moved"));
    if (!partitionMovePrecheck(partition)) return fail(Error::make("partition is not safe to move"));
    if (partitionBitLockerBlocked(partition))
        return fail(Error::make("partition is BitLocker encrypted or encryption status cannot be verified"));
    return ok();
}

// Derives the alignment from where the partitions already start, caps it at 1 MiB and never goes
// below the sector size. Starts at 65536 and 163840 have the common divisor 32768, but the
// smallest start is a power of two, so 65536 wins. A single start at 16 MiB gives 1 MiB.
uint64_t movePartitionAlignmentSize(const DiskInfo* disk, const std::vector<MSFTPartitionInfo>& partitions,
                                    uint32_t fallbackSectorSize) {
    uint64_t sector = 0;
    // A disk with 512-byte logical and 4096-byte physical sectors counts as 4096. The fallback
    // serves when there is no disk or neither size is known.
    if (disk != nullptr) sector = std::max(disk->LogicalSectorSize.value_or(0), disk->PhysicalSectorSize.value_or(0));
    if (sector == 0) sector = fallbackSectorSize;

    uint64_t layout = 0;
    uint64_t smallest = 0;
    for (const MSFTPartitionInfo& p : partitions) {
        const uint64_t offset = p.Offset.value_or(0);
        if (offset == 0) continue;
        // gcd(0, x) is x, so the first offset seen becomes the starting value.
        layout = std::gcd(layout, offset);
        if (smallest == 0 || offset < smallest) smallest = offset;
    }
    // A smallest start that is no power of two, such as 32256, adds nothing here; the common
    // divisor alone then speaks for the layout.
    const uint64_t first = isPowerOfTwo(smallest) ? smallest : 0;
    uint64_t alignment = std::max(layout, first);
    if (alignment == 0 || alignment > oneMiB) alignment = oneMiB;
    return std::max(alignment, sector);
}

// The final offset has to be aligned, not the distance. At 1 MiB alignment, a partition at 3 MiB
// may move left by 1 MiB, but not by 512 KiB, which would end at 2.5 MiB.
Status validateMovePartitionLayoutAlignment(const MovePartitionRequest& request, MoveDirection direction,
                                            const DiskInfo& disk, const std::vector<MSFTPartitionInfo>& partitions) {
    const uint64_t alignment = movePartitionAlignmentSize(&disk, partitions, request.Partition.Disk.SectorSize);
    const uint64_t finalOffset =
        TRY(movedPartitionOffset(request.Partition.Offset, request.MoveOffsetBytes, direction));
    if (finalOffset % alignment != 0)
        return fail(errorf("finalOffset %d is not aligned to partition layout alignment %d", finalOffset, alignment));
    return ok();
}

// Sorts the partitions by offset, finds the one to move and measures the gap on the side it moves
// to. The list may come in any order.
Status validateMoveFreeSpace(const MovePartitionRequest& request, MoveDirection direction, const DiskInfo& disk,
                             const std::vector<MSFTPartitionInfo>& partitions) {
    if (!disk.Size) return fail(Error::make("disk size is empty"));
    std::vector<const MSFTPartitionInfo*> ordered;
    // These pointers refer into the caller's list, which must not change while they are in use.
    for (const MSFTPartitionInfo& p : partitions) ordered.push_back(&p);
    std::stable_sort(ordered.begin(), ordered.end(), [](const MSFTPartitionInfo* a, const MSFTPartitionInfo* b) {
        // Entries without an offset sort behind all others and count as equal among themselves,
        // which keeps the ordering valid for the sort.
        if (!a->Offset || !b->Offset) return a->Offset.has_value() && !b->Offset.has_value();
        return *a->Offset < *b->Offset;
    });

    size_t at = ordered.size();
    for (size_t i = 0; i < ordered.size(); ++i) {
        const MSFTPartitionInfo& p = *ordered[i];
        // Offset and size must both equal the request, so a partition that was resized or moved
        // since the request was made is not found.
        if (p.Offset && p.Size && !p.IsUnallocated && *p.Offset == request.Partition.Offset &&
            *p.Size == request.Partition.Size) {
            at = i;
            break;
        }
    }
    if (at == ordered.size()) return fail(Error::make("partition not found in ordered layout"));

    const uint64_t originalOffset = request.Partition.Offset;
    const uint64_t currentEnd = saturatingEnd(originalOffset, request.Partition.Size);
    uint64_t previousEnd = 0;
    // Testing before decrementing lets the unsigned index stop after 0 without wrapping. An entry
    // lacking offset or size is passed over for the next one to the left; if none is left, the
    // free space begins at 0.
    for (size_t i = at; i-- > 0;) {
        if (ordered[i]->Offset && ordered[i]->Size) {
            previousEnd = saturatingEnd(*ordered[i]->Offset, *ordered[i]->Size);
            break;
        }
    }
    // With no later partition, the end of the disk is the limit.
    uint64_t nextStart = *disk.Size;
    for (size_t i = at + 1; i < ordered.size(); ++i) {
        if (ordered[i]->Offset) {
            nextStart = *ordered[i]->Offset;
            break;
        }
    }

    const uint64_t distance = request.MoveOffsetBytes;
    switch (direction) {
        case MoveDirection::Left: {
            if (originalOffset < distance) return fail(Error::make("left move crosses disk start"));
            // Must precede the subtraction, which would wrap to a huge free space. With the
            // previous end at 100 MiB and a start at 150 MiB, 50 MiB are free, so a move by 60 MiB
            // is refused.
            if (originalOffset < previousEnd) return fail(Error::make("partition overlaps previous partition"));
            const uint64_t free = originalOffset - previousEnd;
            if (free < distance)
                return fail(errorf("left free space %d is smaller than move offset %d", free, distance));
            return ok();
        }
        case MoveDirection::Right: {
            // Guards the subtraction in the same way, and also refuses a partition that reaches
            // past the end of the disk.
            if (nextStart < currentEnd) return fail(Error::make("partition overlaps next partition"));
            const uint64_t free = nextStart - currentEnd;
            if (free < distance)
                return fail(errorf("right free space %d is smaller than move offset %d", free, distance));
            return ok();
        }
    }
    // Reached when the direction is neither Left nor Right, so an odd value cannot pass as a
    // success.
    return fail(Error::make("unsupported move direction"));
}

}  // namespace orlix::engine
