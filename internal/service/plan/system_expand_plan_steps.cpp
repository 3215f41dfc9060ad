// The helpers of the system expand plan builder: source side, middle
// partitions, move steps, the left unallocated limit, the alignment unit and
// the migration folder name. The release builder shares the move step and
// the alignment.
#include <algorithm>
#include <limits>
#include <numeric>

#include "internal/base/format.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/service/plan/planning_text.h"
#include "internal/service/plan/system_expand_plan.h"

namespace orlix::service {

using engine::MSFTPartitionInfo;
using models::SystemExpandPlanStep;

namespace {

// Clamps at the uint64 maximum instead of wrapping. A wrapped end would be a small number, and an
// extent near the top of the range would then seem to end before partitions that it really
// overlaps.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Strictly before in the builder's order; an absent offset does not decide.
bool orderedBefore(const MSFTPartitionInfo& a, const MSFTPartitionInfo& b) {
    // A partition without a disk number sorts with those of disk 0.
    const uint32_t diskA = a.DiskNumber.value_or(0), diskB = b.DiskNumber.value_or(0);
    if (diskA != diskB) return diskA < diskB;
    // Two equal offsets fall through to the partition number, just as a missing offset does.
    if (a.Offset && b.Offset && *a.Offset != *b.Offset) return *a.Offset < *b.Offset;
    return a.PartitionNumber.value_or(0) < b.PartitionNumber.value_or(0);
}

}  // namespace

std::vector<MSFTPartitionInfo> systemExpandOrderedPartitions(std::span<const MSFTPartitionInfo> partitions) {
    // Insertion sort: stable, and safe even though an absent offset makes the
    // order not transitive (std::stable_sort requires a strict weak order).
    std::vector<MSFTPartitionInfo> ordered;
    ordered.reserve(partitions.size());
    for (const MSFTPartitionInfo& p : partitions) {
        // Walks back from the end, past entries that must come after `p`, and stops at the first
        // one that need not, so ties keep their input order. On one disk, offsets of 3, 1 and 2
        // MiB go in as 3, then 1 3, then 1 2 3.
        size_t at = ordered.size();
        while (at > 0 && orderedBefore(p, ordered[at - 1])) --at;
        ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), p);
    }
    return ordered;
}

uint64_t systemExpandOffsetAlignment(std::span<const MSFTPartitionInfo> partitions, uint32_t diskNumber) {
    // Zero is the neutral start, as gcd(0, x) is x, so the first usable offset is taken over
    // unchanged. Offsets of 1048576 and 1572864 then give 524288.
    uint64_t alignment = 0;
    for (const MSFTPartitionInfo& p : partitions) {
        if (engine::partitionIsUnallocated(p) || !p.DiskNumber || *p.DiskNumber != diskNumber) continue;
        if (!p.Offset || *p.Offset == 0) continue;
        alignment = std::gcd(alignment, *p.Offset);
    }
    // Still zero here means that no partition had a usable offset. A lone partition at 3 MiB gives
    // a divisor of 3 MiB, which is cut to 1 MiB.
    if (alignment == 0 || alignment > planMaxAlignment) alignment = planMaxAlignment;
    return alignment;
}

Result<MoveDirection> systemExpandDetermineSourceSide(const MSFTPartitionInfo& source,
                                                      const MSFTPartitionInfo& target) {
    // Both extents must be fully known, because each side test needs the end of one and the start
    // of the other.
    if (!source.Offset || !source.Size || !target.Offset || !target.Size)
        return fail(Error::make("source or target partition layout is incomplete"));
    // Ends are exclusive, so extents that touch do not overlap: a source from 1 to 3 MiB lies left
    // of a target that starts at 3 MiB.
    if (*target.Offset >= saturatingAdd(*source.Offset, *source.Size)) return MoveDirection::Left;
    if (*source.Offset >= saturatingAdd(*target.Offset, *target.Size)) return MoveDirection::Right;
    return fail(Error::make("source overlaps target partition"));
}

std::vector<MSFTPartitionInfo> systemExpandMiddlePartitions(std::span<const MSFTPartitionInfo> ordered,
                                                            std::string_view sourceKind, MoveDirection sourceSide,
                                                            const MSFTPartitionInfo& target,
                                                            const MSFTPartitionInfo& source) {
    // Missing values count as 0 here and raise no error, so callers need complete source and
    // target extents for a meaningful range.
    const uint64_t targetStart = target.Offset.value_or(0);
    const uint64_t targetEnd = saturatingAdd(targetStart, target.Size.value_or(0));
    const uint64_t sourceStart = source.Offset.value_or(0);
    const uint64_t sourceEnd = saturatingAdd(sourceStart, source.Size.value_or(0));
    // An unallocated extent is not a partition, so the identity test against the source is left
    // out for it and position alone decides.
    const bool unallocatedSource = asciiLower(trimSpace(sourceKind)) == models::SourceKindUnallocated;

    std::vector<MSFTPartitionInfo> middle;
    for (const MSFTPartitionInfo& p : ordered) {
        if (engine::partitionIsUnallocated(p)) continue;
        // A target without a disk number gives an empty result, since a number that is set never
        // equals an absent one.
        if (!p.DiskNumber || p.DiskNumber != target.DiskNumber || !p.Offset || !p.Size) continue;
        if (sameSystemExpandPartitionIdentity(p, target)) continue;
        if (!unallocatedSource && sameSystemExpandPartitionIdentity(p, source)) continue;
        const uint64_t start = *p.Offset;
        // Only the start decides: a partition that begins inside the range
        // moves even if it reaches beyond it.
        const bool inside = sourceSide == MoveDirection::Left ? start >= sourceEnd && start < targetStart
                                                              : start >= targetEnd && start < sourceStart;
        // Appending in input order keeps the order of `ordered`. With a left source ending at 3
        // MiB and a target at 10 MiB, partitions starting at 3 and 6 MiB are taken.
        if (inside) middle.push_back(p);
    }
    return middle;
}

Result<SystemExpandPlanStep> systemExpandMovePartitionStep(int64_t index, std::string_view sourceKind,
                                                           const planStepDisk& disk, const MSFTPartitionInfo& partition,
                                                           uint64_t moveBytes, MoveDirection direction) {
    // The step stores the distance as a signed value, so this check must come before the cast to
    // int64_t further down.
    if (moveBytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(errorf("move bytes %d exceed int64 range", moveBytes));
    if (!partition.DiskNumber || !partition.Offset || !partition.Size)
        return fail(Error::make("move partition layout is incomplete"));
    // A missing number becomes 0 in the step, its description and the error text. It does not stop
    // the move.
    const uint32_t number = partition.PartitionNumber.value_or(0);
    const uint64_t offset = *partition.Offset;

    SystemExpandPlanStep step;
    uint64_t finalOffset = 0;
    switch (direction) {
        case MoveDirection::Left:
            // Keeps the unsigned subtraction from wrapping: moving 2 MiB left from 1 MiB would
            // give an offset near the top of the range. A final offset of 0 passes, as the first
            // MiB is accounted for in systemExpandLeftUnallocatedMaxMoveBytes.
            if (offset < moveBytes)
                return fail(errorf("partition %d offset is too small to move left by %d bytes", number, moveBytes));
            finalOffset = offset - moveBytes;
            step.Type = models::StepType::MovePartitionLeft;
            break;
        case MoveDirection::Right:
            finalOffset = offset + moveBytes;
            step.Type = models::StepType::MovePartitionRight;
            break;
    }
    step.Index = index;
    step.Description =
        format("move partition %d to the %s by %d bytes", number, moveDirectionName(direction), moveBytes);
    step.Status = models::StepStatusPending;
    step.SourceKind = sourceKind;
    step.TargetKind = models::TargetKindPartition;
    step.DiskID = disk.diskID;
    step.DiskPath = disk.diskPath;
    // The disk number comes from the partition itself, while the other disk values come from
    // `disk`, so the caller must pass the disk that holds this partition.
    step.DiskNumber = *partition.DiskNumber;
    step.DiskSize = disk.diskSize;
    step.DiskSectorSize = disk.diskSectorSize;
    step.PartitionNumber = number;
    step.PartitionGUID = partition.Guid.value_or("");
    step.DriveLetter = systemExpandPartitionDriveLetterValue(partition);
    step.Direction = direction;
    step.MoveOffsetBytes = static_cast<int64_t>(moveBytes);
    // The expected values record the layout before and after the move. A move shifts the offset
    // only, so both sizes are the same.
    step.ExpectedOriginalOffset = offset;
    step.ExpectedOriginalSize = *partition.Size;
    step.ExpectedFinalOffset = finalOffset;
    step.ExpectedFinalSize = *partition.Size;
    return step;
}

Result<uint64_t> systemExpandLeftUnallocatedMaxMoveBytes(const MSFTPartitionInfo& source,
                                                         const MSFTPartitionInfo& target,
                                                         std::span<const MSFTPartitionInfo> middle,
                                                         uint64_t alignment) {
    if (!source.Offset || !target.Offset) return fail(Error::make("source or target partition layout is incomplete"));
    // Starting from the target covers the case with no middle partitions, where the target is the
    // first to move.
    uint64_t firstMovedOffset = *target.Offset;
    for (const MSFTPartitionInfo& p : middle) {
        if (!p.Offset) return fail(Error::make("middle partition layout is incomplete"));
        firstMovedOffset = std::min(firstMovedOffset, *p.Offset);
    }
    // The lowest allowed start is the later of the extent's start and the 1 MiB limit, then
    // rounded up to the alignment. An extent at 1.5 MiB with 1 MiB alignment gives 2 MiB, so a
    // first partition at 5 MiB may move 3 MiB.
    uint64_t minFinalOffset = std::max(*source.Offset, planMinPartitionOffset);
    // An alignment of 0 means no rounding, and testing it first avoids a division by zero.
    if (alignment != 0 && minFinalOffset % alignment != 0) {
        const uint64_t up = alignment - minFinalOffset % alignment;
        // Rounding past the top of the range leaves nothing to move.
        if (minFinalOffset > std::numeric_limits<uint64_t>::max() - up) return 0;
        minFinalOffset += up;
    }
    // Returns 0 when there is no room, where a plain subtraction would wrap. The distance itself
    // is not rounded, so it need not be a multiple of the alignment.
    return minFinalOffset < firstMovedOffset ? firstMovedOffset - minFinalOffset : 0;
}

std::string partitionMigrationTargetDirName(std::string_view sourceDriveLetter, const MSFTPartitionInfo& partition) {
    if (std::string letter = systemExpandNormalizeDriveLetter(sourceDriveLetter); !letter.empty()) return letter;
    // Number 0 is treated like a missing one and falls through to the GUID.
    if (partition.PartitionNumber && *partition.PartitionNumber != 0)
        return format("partition-%d", *partition.PartitionNumber);
    // A GUID that normalizes to nothing also falls through, so the name never ends in a bare dash.
    if (partition.Guid)
        if (std::string id = systemExpandNormalizeIdentity(*partition.Guid); !id.empty()) return "partition-" + id;
    return "source";
}

}  // namespace orlix::service
