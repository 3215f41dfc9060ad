// Finding a recorded partition or free extent on the live system through the
// engine's runtime identity search. The engine's not-found answers become the
// one shared errSystemExpandPartitionNotFound, which still holds the engine's
// answer as a cause; anything else (a provider that failed, an ambiguous
// match) comes back as the engine gave it, because previewing again would not
// mend it.
#pragma once

#include "internal/base/error.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::service {

// "system expand partition not found". Callers test it by identity
// (Error::is) and turn it into their "preview is stale" messages.
extern const Error errSystemExpandPartitionNotFound;

// `cause` (the engine's answer) kept behind errSystemExpandPartitionNotFound.
Error systemExpandPartitionNotFound(const Error& cause);

// The live disk and partition of `ref`: not found, errSystemExpandPartitionNotFound;
// any other lookup error unchanged.
Result<engine::runtimePartitionMatch> locateSystemExpandRuntimePartition(const engine::PartitionStableRef& ref);
// The same for a free extent.
Result<engine::runtimeUnallocatedMatch> locateSystemExpandRuntimeUnallocated(const engine::UnallocatedStableRef& ref);

}  // namespace orlix::service
