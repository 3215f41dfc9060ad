// Growing the target partition of a plan into the space next to it. The
// partition handed in was located when the step started; it is re-found by
// its stable identity once more so that the extension is computed against its
// size as it is now, then resized through the provider inside the range the
// provider says it supports.
//
// Portable: the provider is reached through the platform seam. Runs
// synchronously on the task worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::engine {

struct ExtendPartitionResult {
    uint32_t DiskNumber = 0;                              // as found at run time
    uint32_t PartitionNumber = 0;                         // as found at run time
    std::string PartitionGUID;                            // the found partition's Guid; left out of JSON when empty
    uint64_t OriginalSize = 0;                            // the found partition's size before the resize
    uint64_t FinalSize = 0;                               // the requested size; not read back
    uint64_t ExtendBytes = 0;                             // FinalSize - OriginalSize
    std::optional<PartitionSupportedSize> SupportedSize;  // left out of JSON when absent

    bool operator==(const ExtendPartitionResult&) const = default;
    void writeJson(JsonWriter& w) const;
};

// Resizes the partition to `targetSize` bytes in total. Location errors are
// returned unchanged; "partition size is empty"; "target size %d must be
// larger than current size %d"; then the errors of extendPartitionToSize.
[[nodiscard]] Result<ExtendPartitionResult> ExtendPartitionToSize(const MSFTPartitionInfo& partition,
                                                                  uint64_t targetSize);

// The partition as it is on the live disk now, found by the stable identity
// built from `partition` (errors of both steps unchanged).
[[nodiscard]] Result<MSFTPartitionInfo> locateExtendPartition(const MSFTPartitionInfo& partition);

// Resizes the live `partition`: "partition disk number is empty",
// "partition number is empty", "partition size is empty", "target size %d
// must be larger than current size %d", "query partition supported size: %w",
// "target size %d is outside supported range [%d, %d]"; a refused Resize
// with the provider's message.
[[nodiscard]] Result<ExtendPartitionResult> extendPartitionToSize(const MSFTPartitionInfo& partition,
                                                                  uint64_t targetSize, uint64_t extendBytes);

}  // namespace orlix::engine
