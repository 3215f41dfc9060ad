// Copying a partition's files into a new folder on the Windows drive before
// the partition is deleted. The plan executor builds the request from the
// plan step and keeps only the result's TargetDir. Everything goes through
// platform().files(), so the same code runs on Windows and on a lab.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration_request.h"

namespace orlix::engine {

// The result and the error on failure (the result's Status then "failed").
struct FileMigrationOutcome {
    std::optional<FileMigrationResult> result;
    std::optional<Error> error;
};

// Resolves the source root and the target folder, checks that the source
// belongs to the requested partition, scans, copies and verifies. The
// target volume is flushed after copying, before verification, since the
// step that follows a success deletes the source. On failure the result (Status
// "failed", FailedStage, FailedPath, Error) and the error are both given; a
// target folder already created stays with whatever was copied into it.
// Runs on the calling thread; Progress is called synchronously.
FileMigrationOutcome MigratePartitionFiles(const FileMigrationRequest& req);

}  // namespace orlix::engine
