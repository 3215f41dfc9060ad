// Partition queries against the storage management provider (MSFT_Partition).
// Lists come back in provider order; no query sorts or caches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/platform/wmi.h"

namespace orlix::engine {

// The WQL text of the partition list query; a non-blank `whereClause` is
// appended on its own line.
std::string partitionListQuery(std::string_view whereClause);
// The WQL text that reads one partition's ObjectId.
std::string partitionObjectIDQuery(uint32_t diskNumber, uint32_t partitionNumber);

// One MSFT_Partition row as a record; an error when a property cannot be loaded.
Result<MSFTPartition> msftPartitionFromRow(const platform::WmiRow& row);

// The partitions matching `whereClause` (may be empty: all partitions of all
// disks), formatted for display. Query errors are returned unchanged.
Result<std::vector<MSFTPartitionInfo>> queryPartitionList(std::string_view whereClause);

Result<std::vector<MSFTPartitionInfo>> QueryPartitionsByDiskNumber(uint32_t diskNumber);

// "partition not found: diskNumber=%d, partitionNumber=%d" when absent.
Result<MSFTPartitionInfo> queryPartitionByNumber(uint32_t diskNumber, uint32_t partitionNumber);

// `driveLetter` is a character code (67 for C). 0 fails with
// "invalid drive letter: %q" before any query; no row gives
// "partition not found by drive letter: %d".
Result<MSFTPartitionInfo> QueryPartitionByDriveLetter(uint16_t driveLetter);

// The provider's ObjectId of the partition; "partition objectId not found:
// diskNumber=%d, partitionNumber=%d" when there is none or it is empty.
Result<std::string> queryPartitionObjectID(uint32_t diskNumber, uint32_t partitionNumber);

}  // namespace orlix::engine
