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
#include "internal/engine/v1/partition_stable_identity.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::engine {

struct FileMigrationProgress {
    std::string Stage;
    std::string CurrentPath;
    uint64_t Percent = 0;
    uint64_t TotalFiles = 0, TotalDirs = 0, TotalBytes = 0;
    uint64_t CopiedFiles = 0, CopiedDirs = 0, CopiedBytes = 0;
    uint64_t VerifiedFiles = 0, VerifiedDirs = 0, VerifiedBytes = 0;
};

struct FileMigrationRequest {
    // The source partition as the plan recorded it; a request without any of
    // it names its source by root path or drive letter alone.
    PartitionRef Source;
    std::string SourceRootPath;
    std::string SourceDriveLetter;
    std::string TargetDriveLetter;
    std::string TargetParentDir;
    std::string TargetDirName;
    bool VerifyHash = false;
    uint64_t BufferSizeBytes = 0;
    std::function<void(const FileMigrationProgress&)> Progress;
};

struct FileMigrationResult {
    std::string Status;
    std::string SourceRootPath;
    std::string TargetDir;
    std::string TargetDirName;
    bool VerifyHash = false;
    std::string SourceDiskID;
    uint32_t SourceDiskNumber = 0;
    uint32_t SourcePartitionNumber = 0;
    std::string SourcePartitionGUID;
    uint64_t SourceOffset = 0;
    uint64_t SourceSize = 0;
    uint64_t TotalFiles = 0, TotalDirs = 0, TotalBytes = 0;
    uint64_t CopiedFiles = 0, CopiedDirs = 0, CopiedBytes = 0;
    uint64_t VerifiedFiles = 0, VerifiedDirs = 0, VerifiedBytes = 0;
    std::string FailedStage;
    std::string FailedPath;
    std::string Error;
    std::vector<std::string> SkippedPaths;

    void writeJson(JsonWriter& w) const;
};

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
