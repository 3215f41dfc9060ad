/*
 * Gives callers one error value to test when a recorded place is gone from the live system. Both
 * lookups pass the engine's result through one template, which swaps a not-found answer for the
 * shared error and hands successes and other failures on untouched.
 */
#include "internal/service/plan/runtime_partition_identity.h"

#include <string>
#include <utility>

namespace orlix::service {

const Error errSystemExpandPartitionNotFound = Error::make("system expand partition not found");

Error systemExpandPartitionNotFound(const Error& cause) {
    // Both errors go in as causes, so Error::is finds the shared identity and the engine's own.
    return Error::wrapping(std::string(errSystemExpandPartitionNotFound.text()), {errSystemExpandPartitionNotFound, cause});
}

namespace {

template <class T>
Result<T> notFoundShared(Result<T> found) {
    if (!found && found.error().is(engine::errNotFoundByRuntimeIdentity))
        return fail(systemExpandPartitionNotFound(found.error()));
    return found;
}

}  // namespace

Result<engine::runtimePartitionMatch> locateSystemExpandRuntimePartition(const engine::PartitionStableRef& ref) {
    return notFoundShared(engine::LocatePartitionByRuntimeIdentity(ref));
}

Result<engine::runtimeUnallocatedMatch> locateSystemExpandRuntimeUnallocated(const engine::UnallocatedStableRef& ref) {
    return notFoundShared(engine::LocateUnallocatedByRuntimeIdentity(ref));
}

}  // namespace orlix::service
