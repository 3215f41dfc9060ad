// The live picture of the disk that holds a target partition: the disk, its
// partitions in disk order with their volumes, the visible unallocated
// extents between them, the system drive and which entry (if any) is the
// Windows partition. Plan builders and the executor's checks all work on it.
// Also the small shared helpers that name partitions in a stable way:
// identity comparison, drive letter and disk identifier values, and the
// volume and root paths through which a partition's files are reached.
// Nothing here writes to a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/partition_ref.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::service {

struct SystemDiskLayout {
    // The running system's system drive as reported ("X:" inside WinPE).
    std::string SystemDrive;
    std::shared_ptr<const engine::DiskInfo> Disk;
    // Index into Partitions of the Windows partition when it lies on this
    // disk. An index, not a copy, so a change to that entry is seen through
    // both names.
    std::optional<size_t> SystemPartitionIndex;
    // Every partition with its Volume, completed with unallocated extents and
    // ordered by offset.
    std::vector<engine::MSFTPartitionInfo> Partitions;

    const engine::MSFTPartitionInfo* SystemPartition() const;
    engine::MSFTPartitionInfo* SystemPartition();

    // Keys "systemDrive", "disk", "systemPartition", "partitions" (null for an
    // absent disk or system partition), for diagnostics and tests.
    void writeJson(JsonWriter& w) const;
};

// A partition as a request recorded it.
struct systemExpandPartitionSnapshot {
    std::string Role;  // prefix of validation messages; "target" when blank
    PartitionRef Partition;
};

// Layout queries. Each reads the live system again; nothing is cached,
// because earlier steps of a plan change the disk.
Result<SystemDiskLayout> querySystemExpandTargetDiskLayout(uint32_t diskNumber);
// The layout of the disk holding the snapshot's partition. A partition that
// cannot be found fails with errSystemExpandPartitionNotFound (maybe wrapped).
Result<SystemDiskLayout> querySystemExpandTargetDiskLayoutByPartitionSnapshot(
    const systemExpandPartitionSnapshot& snapshot);
// `disk` may be null: "target disk number is empty".
Result<SystemDiskLayout> querySystemExpandTargetDiskLayoutForDisk(const engine::DiskInfo* disk);
std::string systemExpandSnapshotRole(const systemExpandPartitionSnapshot& snapshot);
// "target disk not found: diskNumber=%d" when no listed disk has the number.
Result<engine::DiskInfo> systemExpandQueryDiskByNumber(uint32_t diskNumber);

// Trimmed, one trailing ":" removed, upper case: "c:" gives "C".
std::string systemExpandNormalizeDriveLetter(std::string_view value);
// Trimmed, one leading "{" and one trailing "}" removed, lower case.
std::string systemExpandNormalizeIdentity(std::string_view value);
// Same disk and partition numbers; otherwise same GUID, offset and size.
bool sameSystemExpandPartitionIdentity(const engine::MSFTPartitionInfo& left, const engine::MSFTPartitionInfo& right);
// The partition's drive letter as "X:", from its own letter text, its
// volume's, or its numeric letter; empty when it has none.
std::string systemExpandPartitionDriveLetterValue(const engine::MSFTPartitionInfo& partition);
// The disk's Guid, else its UniqueId (first that is not blank, as stored);
// empty for a null disk or when both are blank.
std::string systemExpandDiskIDValue(const engine::DiskInfo* disk);

// The path that reaches the partition's volume (volume path, drive letter
// with colon, or access path), or empty.
std::string operationPartitionVolumePath(const engine::MSFTPartitionInfo& partition);
// That path as a folder root ending in "\" ("D:\" for a drive), or empty.
std::string operationPartitionRootPath(const engine::MSFTPartitionInfo& partition);
// A copy of the partition with a freshly queried Volume (absent when it has
// none now).
Result<engine::MSFTPartitionInfo> operationPartitionWithVolume(const engine::MSFTPartitionInfo& partition);

// The effective sector size of a disk: the larger of its logical and
// physical sector sizes, absent counting as 0.
uint32_t systemExpandDiskSectorSize(const engine::DiskInfo& disk);

}  // namespace orlix::service
