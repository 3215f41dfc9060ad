/*
 * Finds the single layout entry that a stored reference names, in two stages: a live search by
 * identity, then a match of the live object against the layout's list. The list searches demand
 * exactly one match, so an ambiguous layout is refused rather than resolved by list order. The
 * entry is returned as a copy together with its index in the full list, which lets a caller look
 * at its neighbours. Callers that already hold a live object can enter at the second stage.
 */
#include "internal/service/plan/plan_partition_location.h"

#include "internal/base/format.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/service/plan/planning_text.h"

namespace orlix::service {

using engine::DiskInfo;
using engine::MSFTPartitionInfo;

namespace {

Result<LocatedLayoutEntry> partitionInList(std::span<const MSFTPartitionInfo> partitions, const DiskInfo* disk,
                                           const MSFTPartitionInfo* partition) {
    if (disk == nullptr || !disk->Number || partition == nullptr) return fail(errSystemExpandPartitionNotFound);
    // All matches are collected instead of stopping at the first, because a second match has to be
    // reported as an error.
    std::vector<size_t> matches;
    for (size_t i = 0; i < partitions.size(); ++i) {
        const MSFTPartitionInfo& entry = partitions[i];
        // A live partition without a GUID is matched by offset and size alone, so an unallocated
        // entry must be ruled out before the comparison.
        if (engine::partitionIsUnallocated(entry)) continue;
        if (!entry.DiskNumber || *entry.DiskNumber != *disk->Number) continue;
        if (runtimePartitionMatchesLayoutPartition(*partition, entry)) matches.push_back(i);
    }
    // The index counts every entry, skipped ones included: in a list of one extent followed by
    // partitions A and B, a match on B gives index 2.
    if (matches.size() == 1) return LocatedLayoutEntry{partitions[matches[0]], matches[0]};
    if (matches.empty()) return fail(Error::make("runtime partition not found in current layout"));
    return fail(Error::make("multiple runtime partitions matched in current layout"));
}

Result<LocatedLayoutEntry> unallocatedInList(std::span<const MSFTPartitionInfo> partitions, const DiskInfo* disk,
                                             const MSFTPartitionInfo* extent) {
    if (disk == nullptr || !disk->Number || extent == nullptr) return fail(errSystemExpandPartitionNotFound);
    std::vector<size_t> matches;
    // An object that is not an extent, or lacks an offset or a size, skips the search and ends as
    // "not found in current layout", not as errSystemExpandPartitionNotFound.
    if (engine::partitionIsUnallocated(*extent) && extent->Offset && extent->Size) {
        for (size_t i = 0; i < partitions.size(); ++i) {
            const MSFTPartitionInfo& entry = partitions[i];
            if (!engine::partitionIsUnallocated(entry)) continue;
            if (!entry.DiskNumber || *entry.DiskNumber != *disk->Number) continue;
            // Both values of the extent are known to be set here, so an entry with either one
            // missing compares unequal.
            if (entry.Offset == extent->Offset && entry.Size == extent->Size) matches.push_back(i);
        }
    }
    if (matches.size() == 1) return LocatedLayoutEntry{partitions[matches[0]], matches[0]};
    if (matches.empty()) return fail(Error::make("runtime unallocated space not found in current layout"));
    return fail(Error::make("multiple runtime unallocated spaces matched in current layout"));
}

}  // namespace

// A missing offset or size on either side counts as a mismatch, never as a wildcard.
bool runtimePartitionMatchesLayoutPartition(const MSFTPartitionInfo& runtime, const MSFTPartitionInfo& current) {
    if (!runtime.Offset || !current.Offset || *runtime.Offset != *current.Offset) return false;
    if (!runtime.Size || !current.Size || *runtime.Size != *current.Size) return false;
    // The GUID test is one-sided. A live GUID requires an equal one in the layout entry, but a
    // live partition without a GUID matches on offset and size even when the entry has one.
    if (runtime.Guid && !isBlank(*runtime.Guid)) {
        if (!current.Guid || isBlank(*current.Guid)) return false;
        return systemExpandNormalizeIdentity(*runtime.Guid) == systemExpandNormalizeIdentity(*current.Guid);
    }
    return true;
}

Result<LocatedLayoutEntry> locatePartitionInLayoutByRuntimeIdentity(const SystemDiskLayout& layout,
                                                                    const DiskInfo* disk,
                                                                    const MSFTPartitionInfo* partition) {
    return partitionInList(layout.Partitions, disk, partition);
}

Result<LocatedLayoutEntry> locateUnallocatedInLayoutByRuntimeIdentity(const SystemDiskLayout& layout,
                                                                      const DiskInfo* disk,
                                                                      const MSFTPartitionInfo* unallocated) {
    return unallocatedInList(layout.Partitions, disk, unallocated);
}

Result<LocatedLayoutEntry> locateSystemExpandPartition(const DiskInfo* disk,
                                                       std::span<const MSFTPartitionInfo> partitions,
                                                       const systemExpandPartitionRef& ref) {
    // Folding applies to the comparison only; the error below quotes the kind as the caller wrote
    // it.
    const std::string kind = asciiLower(trimSpace(ref.Kind));
    if (kind == "partition" || kind == "partition_migration")
        return locateSystemExpandPartitionByRuntimeIdentity(disk, partitions, ref);
    if (kind == "unallocated") return locateSystemExpandUnallocatedByRuntimeIdentity(disk, partitions, ref);
    return fail(errorf("unsupported source kind %q", ref.Kind));
}

PartitionRef systemExpandPartitionStableRef(const systemExpandPartitionRef& ref) {
    PartitionRef stable = ref.Partition;
    // True only for a number that is present and 0; an absent number compares unequal and stays
    // absent.
    if (stable.Number == 0u) stable.Number.reset();  // 0: no number given
    return stable;
}

Result<LocatedLayoutEntry> locateSystemExpandPartitionByRuntimeIdentity(const DiskInfo* disk,
                                                                        std::span<const MSFTPartitionInfo> partitions,
                                                                        const systemExpandPartitionRef& ref) {
    (void)disk;  // the live disk found by the search decides, not the layout's record
    // A failed search returns its error unchanged, so callers can still test for
    // errSystemExpandPartitionNotFound.
    engine::runtimePartitionMatch live = TRY(locateSystemExpandRuntimePartition(systemExpandPartitionStableRef(ref)));
    // The pointers refer to the local match, which is fine because the result holds a copy of the
    // layout entry and nothing of the match.
    return partitionInList(partitions, &live.disk, &live.partition);
}

Result<LocatedLayoutEntry> locateSystemExpandUnallocatedByRuntimeIdentity(const DiskInfo* disk,
                                                                          std::span<const MSFTPartitionInfo> partitions,
                                                                          const systemExpandPartitionRef& ref) {
    (void)disk;
    const PartitionRef& extent = ref.Partition;
    // A number or GUID would mean that the reference names a partition, so it is refused instead
    // of being ignored. A number of 0 counts as none.
    if (extent.Number.value_or(0) != 0 || !isBlank(extent.GUID.text()))
        return fail(Error::make("unallocated source must not include partition identity"));
    if (extent.Size == 0) return fail(Error::make("sourceSize must be greater than zero"));
    // Only the disk, offset and size go into the search, so an extent whose bounds have changed
    // since the reference was made is not matched to the layout by its old bounds.
    const engine::UnallocatedStableRef stable{extent.Disk, extent.Offset, extent.Size};
    engine::runtimeUnallocatedMatch live = TRY(locateSystemExpandRuntimeUnallocated(stable));
    return unallocatedInList(partitions, &live.disk, &live.extent);
}

}  // namespace orlix::service
