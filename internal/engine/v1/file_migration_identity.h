// Whether the source root is the partition the plan named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration_request.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

bool fileMigrationRequestHasDiskIdentity(const FileMigrationRequest& req);
bool fileMigrationRequestHasPartitionIdentity(const FileMigrationRequest& req);
// Success means either that the root was matched or that the request carried no identity to check.
Status validateFileMigrationSourceIdentity(const FileMigrationRequest& req, std::string_view sourceRoot);
std::vector<std::string> fileMigrationPartitionRootCandidates(const MSFTPartitionInfo& partition);
// An empty list is not an error; it simply matches no root.
std::vector<std::string> fileMigrationVolumeRootCandidates(const MSFTVolumeInfo& volume);
// False means no path matched; an error means the volume could not be queried.
Result<bool> fileMigrationPartitionRootMatches(const MSFTPartitionInfo& partition, std::string_view sourceRoot);

}  // namespace orlix::engine
