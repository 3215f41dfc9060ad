// The third pass of a migration: the copy checked against the source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration_request.h"
#include "internal/engine/v1/file_migration_scan.h"

namespace orlix::engine {

fileMigrationStatus verifyFileMigrationEntries(FileMigrationResult& result,
                                               const std::vector<fileMigrationEntry>& entries,
                                               const FileMigrationRequest& req);
Result<std::string> sha256File(std::string_view path);

}  // namespace orlix::engine
