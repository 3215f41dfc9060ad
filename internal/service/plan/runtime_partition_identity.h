// Finding a recorded partition on the live system through the engine's
// runtime identity search, with every "not found" answer turned into the one
// shared errSystemExpandPartitionNotFound (plan_partition_location.h).
//
// The two lookups are reached through replaceable function values bound to
// the engine at start, so callers can be exercised with substitutes. They are
// set before planning starts and only read afterwards.
#pragma once

#include <functional>

#include "internal/base/error.h"
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix::service {

using PartitionRuntimeLookup = std::function<Result<engine::runtimePartitionMatch>(const engine::PartitionStableRef&)>;
using UnallocatedRuntimeLookup =
    std::function<Result<engine::runtimeUnallocatedMatch>(const engine::UnallocatedStableRef&)>;

// Bound to engine::LocatePartitionByRuntimeIdentity and
// engine::LocateUnallocatedByRuntimeIdentity.
extern PartitionRuntimeLookup locatePartitionByRuntimeIdentity;
extern UnallocatedRuntimeLookup locateUnallocatedByRuntimeIdentity;

// Replaces the lookups for the lifetime of the object (tests), restoring the
// previous ones afterwards. An empty function keeps the current lookup.
class ScopedRuntimeIdentityLookups {
public:
    ScopedRuntimeIdentityLookups(PartitionRuntimeLookup partition, UnallocatedRuntimeLookup unallocated);
    ~ScopedRuntimeIdentityLookups();
    ScopedRuntimeIdentityLookups(const ScopedRuntimeIdentityLookups&) = delete;
    ScopedRuntimeIdentityLookups& operator=(const ScopedRuntimeIdentityLookups&) = delete;

private:
    PartitionRuntimeLookup previousPartition_;
    UnallocatedRuntimeLookup previousUnallocated_;
};

// True when the error's text, lower-cased, contains "not found",
// "runtime partition" or "runtime disk"; false for no error.
bool systemExpandRuntimePartitionNotFound(const Error* err);

// The live disk and partition of `ref`. Not found (by the text rule above):
// errSystemExpandPartitionNotFound; any other lookup error unchanged (for
// example "multiple partitions match runtime identity").
Result<engine::runtimePartitionMatch> locateSystemExpandRuntimePartition(const engine::PartitionStableRef& ref);

}  // namespace orlix::service
