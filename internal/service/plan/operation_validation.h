// The request field checks of context resolution and of the target layout
// query.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::service {

// Request field checks, stopping at the first failure: "diskID or diskPath is
// required", "diskSize is required", "diskSectorSize is required",
// "partitionNumber must be greater than zero" (present and 0),
// "originalSize is required". The GUID and the offset are never checked.
Status validatePartitionOperationStableFields(std::string_view diskID, std::string_view diskPath, uint64_t diskSize,
                                              uint32_t diskSectorSize, std::optional<uint32_t> partitionNumber,
                                              std::string_view partitionGUID, uint64_t originalOffset,
                                              uint64_t originalSize);
// The same under the prefix `name` and one space ("target diskSize is
// required"), wrapping the inner error; a blank name adds no prefix.
Status validateNamedPartitionOperationStableFields(std::string_view name, std::string_view diskID,
                                                   std::string_view diskPath, uint64_t diskSize,
                                                   uint32_t diskSectorSize, std::optional<uint32_t> partitionNumber,
                                                   std::string_view partitionGUID, uint64_t originalOffset,
                                                   uint64_t originalSize);
// As above; the disk number is taken and not tested.
Status validateNamedRuntimePartitionOperationFields(std::string_view name, std::string_view diskID,
                                                    std::string_view diskPath, uint64_t diskSize,
                                                    uint32_t diskSectorSize, std::optional<uint32_t> diskNumber,
                                                    std::optional<uint32_t> partitionNumber,
                                                    std::string_view partitionGUID, uint64_t originalOffset,
                                                    uint64_t originalSize);
// An unallocated extent: a size of 0 reads "%ssize is required".
Status validateNamedUnallocatedSnapshotStableFields(std::string_view name, std::string_view diskID,
                                                    std::string_view diskPath, uint64_t diskSize,
                                                    uint32_t diskSectorSize, uint64_t originalOffset,
                                                    uint64_t originalSize);

}  // namespace orlix::service
