// Turning a stable reference (a request's or a step's record of a partition
// or an unallocated extent) into the one entry of a SystemDiskLayout that it
// names. The engine's runtime identity search finds the live object first;
// the object is then matched to exactly one layout entry, so the plan
// builders get the very entry whose neighbours they inspect.
//
// Every "not found" of the live search becomes errSystemExpandPartitionNotFound
// (runtime_partition_identity.h), which callers test by identity (Error::is)
// and turn into their "preview is stale" messages. A live object missing from
// the layout is an ordinary error with its own text, not a stale preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/partition_ref.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/service/plan/runtime_partition_identity.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

// The reference a plan builder passes in.
struct systemExpandPartitionRef {
    std::string Kind;  // "partition", "partition_migration" or "unallocated"
    PartitionRef Partition;  // an unallocated extent has no number and no GUID
};

// The engine's search reference for a partition `ref`: every disk field, the
// disk number even when 0, the partition number only when not 0.
engine::PartitionStableRef systemExpandPartitionStableRef(const systemExpandPartitionRef& ref);

// A layout entry (copied) and its index in the layout's list.
struct LocatedLayoutEntry {
    engine::MSFTPartitionInfo entry;
    size_t index = 0;
};

// By the reference's Kind (trimmed, lower case): a partition for "partition"
// and "partition_migration", an unallocated extent for "unallocated";
// anything else fails with "unsupported source kind %q".
Result<LocatedLayoutEntry> locateSystemExpandPartition(const engine::DiskInfo* disk,
                                                       std::span<const engine::MSFTPartitionInfo> partitions,
                                                       const systemExpandPartitionRef& ref);
Result<LocatedLayoutEntry> locateSystemExpandPartitionByRuntimeIdentity(
    const engine::DiskInfo* disk, std::span<const engine::MSFTPartitionInfo> partitions,
    const systemExpandPartitionRef& ref);
Result<LocatedLayoutEntry> locateSystemExpandUnallocatedByRuntimeIdentity(
    const engine::DiskInfo* disk, std::span<const engine::MSFTPartitionInfo> partitions,
    const systemExpandPartitionRef& ref);

// The one real partition of the layout on the live disk's number that matches
// the live partition: "runtime partition not found in current layout",
// "multiple runtime partitions matched in current layout". A null disk, a
// disk without Number or a null partition give errSystemExpandPartitionNotFound.
Result<LocatedLayoutEntry> locatePartitionInLayoutByRuntimeIdentity(const SystemDiskLayout& layout,
                                                                    const engine::DiskInfo* disk,
                                                                    const engine::MSFTPartitionInfo* partition);
// Same offset and size, and, when the live partition has a GUID, the same
// GUID (normalised). Partition numbers are not compared.
bool runtimePartitionMatchesLayoutPartition(const engine::MSFTPartitionInfo& runtime,
                                            const engine::MSFTPartitionInfo& current);
// The one unallocated extent of the layout equal in offset and size to the
// live extent: "runtime unallocated space not found in current layout",
// "multiple runtime unallocated spaces matched in current layout".
Result<LocatedLayoutEntry> locateUnallocatedInLayoutByRuntimeIdentity(const SystemDiskLayout& layout,
                                                                      const engine::DiskInfo* disk,
                                                                      const engine::MSFTPartitionInfo* unallocated);

}  // namespace orlix::service
