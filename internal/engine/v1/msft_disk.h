// Disk queries against the storage management provider (MSFT_Disk). Every
// call asks the provider again; nothing is cached, so a layout change made by
// an earlier step is seen by the next query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/platform/wmi.h"

namespace orlix::engine {

// The WQL text of the all-disks query.
std::string allDisksQuery();

// One MSFT_Disk row as a record; an error when a property cannot be loaded.
Result<MSFTDisk> msftDiskFromRow(const platform::WmiRow& row);

// All disks in provider order, with the bus type and partition style texts
// filled. Query errors are returned unchanged.
Result<std::vector<DiskInfo>> QueryAllDisks();

// The first disk whose Number equals `diskNumber`;
// "system disk not found: diskNumber=%d" when the provider lists none.
Result<DiskInfo> queryDiskByNumber(uint32_t diskNumber);

}  // namespace orlix::engine
