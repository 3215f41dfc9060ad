// The disk inventory: every disk of the machine with its completed layout,
// volumes, capacity figures, BitLocker state and offered operations, read
// afresh from the storage management provider. It only reads. A failed
// execution report carries it, so it is taken after the failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/service/inventory/all_disks_response.h"

namespace orlix::service {

// The whole inventory. Fails only when the disk list, the partition list or a
// volume query fails; a failed BitLocker read marks partitions "unknown" and
// a failed system drive query only turns off the drive-letter button rule.
Result<AllDisksResponse> GetAllDisksWithPartitions();

// A copy with each numbered partition's Volume filled; the first failure is
// "query volume by partition failed: diskNumber=%d, partitionNumber=%d: %w".
Result<std::vector<engine::MSFTPartitionInfo>> attachPartitionVolumes(
    const std::vector<engine::MSFTPartitionInfo>& partitions);

// A copy with the BitLocker fields filled; never fails (every partition is
// marked "unknown" when the provider cannot be read).
std::vector<engine::MSFTPartitionInfo> attachPartitionBitLockerStatus(
    const std::vector<engine::MSFTPartitionInfo>& partitions);

// The system drive letter without colon ("C"). Errors: "query system drive:
// %w", "system drive result is empty", "system drive is empty". Without a
// system drive, the drive letter that the Windows directory starts with is
// used ("C:\Windows" gives "C").
Result<std::string> queryCurrentSystemDriveLetter();

// Disks by number (unnumbered last, stable), each with its completed layout
// as capacity entries. Only the first of `systemDriveValues` is used.
AllDisksResponse buildAllDisksResponse(const std::vector<engine::DiskInfo>& disks,
                                       const std::vector<engine::MSFTPartitionInfo>& partitions,
                                       const std::vector<std::string>& systemDriveValues);

std::vector<engine::MSFTPartitionInfo> completeDiskPartitions(const engine::DiskInfo& disk,
                                                              const std::vector<engine::MSFTPartitionInfo>& partitions);

PartitionCapacityInfo buildPartitionCapacityInfo(const engine::MSFTPartitionInfo& partition,
                                                 const std::vector<std::string>& systemDriveValues);

// The operation names offered for an entry, by the first rule that applies:
// free extent, EFI/MSR/Recovery type, system drive, basic data, anything else.
std::vector<std::string> partitionOperationButtons(const engine::MSFTPartitionInfo& partition,
                                                   std::string_view systemDrive);

// System, boot or active, or its drive letter equals `systemDrive`.
bool partitionIsSystemDrive(const engine::MSFTPartitionInfo& partition, std::string_view systemDrive);

// The volume's file system name (else its type text), trimmed; empty without
// a volume.
std::string partitionFileSystemText(const std::optional<engine::MSFTVolumeInfo>& volume);

}  // namespace orlix::service
