#include "internal/service/plan/runtime_partition_identity.h"

#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/planning_text.h"

namespace orlix::service {

PartitionRuntimeLookup locatePartitionByRuntimeIdentity = engine::LocatePartitionByRuntimeIdentity;
UnallocatedRuntimeLookup locateUnallocatedByRuntimeIdentity = engine::LocateUnallocatedByRuntimeIdentity;

ScopedRuntimeIdentityLookups::ScopedRuntimeIdentityLookups(PartitionRuntimeLookup partition,
                                                           UnallocatedRuntimeLookup unallocated)
    : previousPartition_(locatePartitionByRuntimeIdentity), previousUnallocated_(locateUnallocatedByRuntimeIdentity) {
    if (partition) locatePartitionByRuntimeIdentity = std::move(partition);
    if (unallocated) locateUnallocatedByRuntimeIdentity = std::move(unallocated);
}

ScopedRuntimeIdentityLookups::~ScopedRuntimeIdentityLookups() {
    locatePartitionByRuntimeIdentity = std::move(previousPartition_);
    locateUnallocatedByRuntimeIdentity = std::move(previousUnallocated_);
}

bool systemExpandRuntimePartitionNotFound(const Error* err) {
    if (err == nullptr) return false;
    const std::string text = asciiLower(err->text());
    return text.find("not found") != std::string::npos || text.find("runtime partition") != std::string::npos ||
           text.find("runtime disk") != std::string::npos;
}

Result<engine::runtimePartitionMatch> locateSystemExpandRuntimePartition(const engine::PartitionStableRef& ref) {
    if (!locatePartitionByRuntimeIdentity) return fail(errSystemExpandPartitionNotFound);
    auto found = locatePartitionByRuntimeIdentity(ref);
    if (!found) {
        if (systemExpandRuntimePartitionNotFound(&found.error())) return fail(errSystemExpandPartitionNotFound);
        return fail(found.error());
    }
    return found;
}

}  // namespace orlix::service
