// Short constructors for partition records and layouts used by the planning
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/engine/v1/storage_records.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service::testing {

// Builds partition, free-space and disk records in memory, so planning helpers can be tested
// without a lab. Everything is inline because the header may be included by several test files.
// Tests take a complete record and then clear or overwrite single fields to get the case they
// need.
inline constexpr uint64_t MiB = 1048576;
inline constexpr uint64_t GiB = 1073741824;
inline constexpr const char* basicType = "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}";

inline engine::MSFTPartitionInfo part(uint32_t disk, uint32_t number, uint64_t offset, uint64_t size,
                                      std::string guid = "", std::string letter = "") {
    engine::MSFTPartitionInfo p;
    p.DiskNumber = disk;
    p.PartitionNumber = number;
    p.Offset = offset;
    p.Size = size;
    p.GptType = basicType;
    p.GptTypeText = "Basic Data";
    p.Kind = "partition";
    // Empty arguments leave the fields unset, which lets tests build partitions without an
    // identity.
    if (!guid.empty()) p.Guid = guid;
    if (!letter.empty()) {
        p.DriveLetterText = letter;
        // Only the first character becomes the code; the text keeps the whole string.
        p.DriveLetter = static_cast<uint16_t>(letter[0]);
    }
    return p;
}

// Has no partition number, GUID or letter; IsUnallocated and Kind mark it as free space.
inline engine::MSFTPartitionInfo freeSpace(uint32_t disk, uint64_t offset, uint64_t size) {
    engine::MSFTPartitionInfo p;
    p.DiskNumber = disk;
    p.Offset = offset;
    p.Size = size;
    p.Kind = "unallocated";
    p.IsUnallocated = true;
    p.GptTypeText = "Unallocated";
    return p;
}

inline std::shared_ptr<const engine::DiskInfo> disk(uint32_t number, uint64_t size, uint32_t logical = 512,
                                                    uint32_t physical = 512) {
    auto d = std::make_shared<engine::DiskInfo>();
    d->Number = number;
    d->Size = size;
    d->LogicalSectorSize = logical;
    d->PhysicalSectorSize = physical;
    // Fixed, so disks with different numbers still share this GUID and path.
    d->Guid = "{11111111-2222-3333-4444-555555555555}";
    d->Path = "\\\\?\\scsi#disk&ven_test#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    d->PartitionStyle = 2;
    return d;
}

}  // namespace orlix::service::testing
