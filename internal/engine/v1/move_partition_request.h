// A move request for a partition as the live disks show it now, for tools and
// checks that name a partition by its GUID rather than by a plan step.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_windows.h"

namespace orlix::engine {

// Finds the partition whose unique GUID is `partitionGUID` (braces and case
// free) on any disk and fills the request's disk and partition fields from
// the live records; "partition %s not found" when no disk has it. Hooks and
// ChunkSizeBytes are left for the caller.
[[nodiscard]] Result<MovePartitionRequest> movePartitionRequestForLivePartition(std::string_view partitionGUID,
                                                                                std::string_view direction,
                                                                                uint64_t moveOffsetBytes);

}  // namespace orlix::engine
