// Re-finding a partition or a free extent on the live disks from the stable
// reference recorded when the plan was made. Disk and partition numbers may
// have changed since (WinPE numbers disks its own way, earlier steps
// renumber partitions), so offsets, sizes, GUIDs and disk identity decide.
// Inside WinPE every disk is searched and the disk identity is not compared;
// on a running Windows the disk must still carry its recorded identity.
//
// Every not-found answer wraps errNotFoundByRuntimeIdentity; ambiguity is
// reported as "multiple ... match runtime identity", and a provider that
// fails is reported with its own error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/partition_ref.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

// A partition recorded when the plan was made; its Offset and Size are where
// it was then.
using PartitionStableRef = PartitionRef;

// A free extent recorded when the plan was made.
struct UnallocatedStableRef {
    DiskRef Disk;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// The live disk and partition a search found, copied from the query results.
struct runtimePartitionMatch {
    DiskInfo disk;
    MSFTPartitionInfo partition;
};

struct runtimeUnallocatedMatch {
    DiskInfo disk;
    MSFTPartitionInfo extent;
};

// "not found by runtime identity", wrapped as "disk not found by runtime
// identity", "partition not found by runtime identity" and "unallocated space
// not found by runtime identity".
extern const Error errNotFoundByRuntimeIdentity;

Result<runtimePartitionMatch> LocatePartitionByRuntimeIdentity(const PartitionStableRef& ref);
Result<runtimeUnallocatedMatch> LocateUnallocatedByRuntimeIdentity(const UnallocatedStableRef& ref);

// "diskID or diskPath is required", "diskSize is required",
// "diskSectorSize is required", "originalSize is required", in that order.
Status validatePartitionStableRef(const PartitionStableRef& ref);
Status validateUnallocatedStableRef(const UnallocatedStableRef& ref);

// A non-blank path that is not a PhysicalDrive path.
bool IsStableRuntimeDiskPath(std::string_view path);
// "PhysicalDriveN" (any case, digits only), optionally behind "\\.\" or "\\?\".
bool runtimeDiskPathIsPhysicalDrive(std::string_view path);

// Identity helpers shared by the searches.
std::string normalizeIdentity(std::string_view id);
bool diskIDMatches(const DiskInfo& disk, std::string_view diskID);
std::string diskIDFromDisk(const DiskInfo& disk);
// max(LogicalSectorSize, PhysicalSectorSize), absent fields as 0.
uint32_t runtimeDiskSectorSize(const DiskInfo& disk);
bool runtimeVerifyOnlineDiskIdentity(const DiskInfo& disk, const PartitionStableRef& ref);
bool runtimeDiskMatchesStableIdentity(const DiskInfo& disk, const DiskRef& ref);

// References from live records: "partition offset is empty",
// "partition size is empty"; the FromCurrentPartition form also needs the
// partition's DiskNumber ("partition disk number is empty") and fills the
// disk fields from the live disk.
Result<PartitionStableRef> partitionStableRefFromPartition(const MSFTPartitionInfo& partition);
Result<PartitionStableRef> partitionStableRefFromCurrentPartition(const MSFTPartitionInfo& partition);
// Fills only the blank or zero disk fields of `ref` from `disk`.
PartitionStableRef partitionStableRefWithDiskIdentity(PartitionStableRef ref, const DiskInfo& disk);
// The disk as the live records show it (number, identity, path, size, sector size).
DiskRef diskRefFromDisk(const DiskInfo& disk);
// The live partition's GUID, parsed.
PartitionGuid partitionGuidOf(const MSFTPartitionInfo& partition);

}  // namespace orlix::engine
