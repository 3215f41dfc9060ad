// The partition space release plan builder: frees space at the front and/or
// the back of one partition without touching any other. The partition is
// shrunk by the whole amount and, when front space is wanted, then moved
// right by the front amount, so the freed bytes appear as unallocated space
// before and after it.
#pragma once

#include <cstdint>

#include "internal/base/error.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

// `layout` may be null ("target disk layout is empty").
Result<models::SystemExpandPlan> buildReleasePartitionSpacePlanFromLayout(const SystemDiskLayout* layout,
                                                                          models::ReleasePartitionSpaceRequest req);

// The plan unit: the common alignment of the real partitions of `diskNumber`
// (at most 1 MiB, 1 MiB when there are none), raised to the sector size.
uint64_t releasePartitionSpacePlanAlignment(const SystemDiskLayout* layout, uint32_t diskNumber,
                                            uint64_t diskSectorSize);

}  // namespace orlix::service
