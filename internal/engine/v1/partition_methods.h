// The provider's partition methods (Resize, GetSupportedSize, DeleteObject),
// called through the automation channel of the WMI scripting interface. Each
// call opens its own channel (runtime, locator, connection, query,
// enumerator) on the calling thread and releases all of it before it returns;
// nothing is kept between calls. Return codes are judged and platform values
// converted here, so every platform only has to hand over objects and values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/platform/automation.h"
#include "internal/platform/variant.h"

namespace orlix::engine {

inline constexpr std::string_view wbemLocatorProgID = "WbemScripting.SWbemLocator";

// DeleteObject's return code that still means the partition is gone.
inline constexpr uint32_t deleteObjectAcceptedReturnCode = 42000;
// The provider could not take the volume for itself.
inline constexpr uint32_t deleteObjectInUseReturnCode = 6;

// Works on one MSFT_Partition instance. The instance belongs to
// withPartitionDispatch and is released when the action returns; the action
// must not keep it.
using PartitionAction = std::function<Status(platform::AutomationObject& item)>;

// Opens the channel, finds the first MSFT_Partition with these numbers and
// runs `fn` on it. Channel failures carry the messages of each step
// ("connect WMI namespace failed: %w", "partition %d on disk %d was not
// found", ...); otherwise the result of `fn` is returned unchanged.
Status withPartitionDispatch(uint32_t diskNumber, uint32_t partitionNumber, const PartitionAction& fn);

// Resizes the partition to `size` bytes in total. 0 fails with
// "resize size cannot be zero" before any automation call; a non-zero return
// code fails with "Resize failed, returnCode=%d, extendedStatus=%s".
Status ResizePartition(uint32_t diskNumber, uint32_t partitionNumber, uint64_t size);

// The smallest and largest size the partition can take; ReturnCode is
// always 0 in what comes back.
Result<PartitionSupportedSize> QueryPartitionSupportedSizeByOle(uint32_t diskNumber, uint32_t partitionNumber);

// Deletes the partition. Return codes 0 and 42000 count as success.
Status deletePartitionObject(uint32_t diskNumber, uint32_t partitionNumber);

// Asks the storage provider to read the disks again instead of answering
// from its cache (MSFT_StorageSetting.UpdateHostStorageCache).
Status UpdateHostStorageCache();

// Property readers. getDispatchUint64 wraps a read failure as
// "read %s failed: %w" and returns conversion errors unwrapped;
// getDispatchUint32 keeps the low 32 bits without a range check;
// getDispatchString returns read failures unwrapped, null or empty as "",
// and any non-text value in its default text form.
Result<uint64_t> getDispatchUint64(platform::AutomationObject& object, std::string_view property);
Result<uint32_t> getDispatchUint32(platform::AutomationObject& object, std::string_view property);
Result<std::string> getDispatchString(platform::AutomationObject& object, std::string_view property);

}  // namespace orlix::engine
