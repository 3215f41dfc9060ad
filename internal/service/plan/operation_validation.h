// The request field checks of context resolution and of the target layout
// query.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/base/partition_ref.h"

namespace orlix::service {

// Request field checks, stopping at the first failure: "diskID or diskPath is
// required", "diskSize is required", "diskSectorSize is required",
// "partitionNumber must be greater than zero" (present and 0),
// "originalSize is required". The GUID, the offset and the disk number are
// never checked.
Status validatePartitionOperationStableFields(const PartitionRef& partition);
// The same under the prefix `name` and one space ("target diskSize is
// required"), wrapping the inner error; a blank name adds no prefix.
Status validateNamedPartitionOperationStableFields(std::string_view name, const PartitionRef& partition);
// An unallocated extent (no number, no GUID): a size of 0 reads
// "%ssize is required".
Status validateNamedUnallocatedSnapshotStableFields(std::string_view name, const PartitionRef& extent);

}  // namespace orlix::service
