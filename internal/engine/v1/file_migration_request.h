// What a file migration is asked and what it answers, and the pieces its
// passes share: the error that names a path and the progress report.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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


inline constexpr uint64_t kFileMigrationDefaultBufferSize = 4 * 1024 * 1024;
inline constexpr uint32_t kFileMigrationAttributeMask = 0x2027;
inline constexpr int64_t kFileMigrationTimeToleranceNs = 2'000'000'000;

// An error that concerns one path. Its message is the cause's when `path`
// is empty, otherwise "<path>: <cause>"; the cause stays reachable.
struct fileMigrationPathErr {
    std::string path;
    Error err;

    Error error() const;
};
fileMigrationPathErr fileMigrationPathError(std::string path, Error err);

// What the passes return: the error with the path it concerns.
using fileMigrationStatus = std::expected<void, fileMigrationPathErr>;

void reportFileMigration(const FileMigrationResult& result, std::string_view stage, std::string_view currentPath,
                         uint64_t percent, const FileMigrationRequest& req);
uint64_t copyPercent(uint64_t bytesDone, uint64_t totalBytes, uint64_t entriesDone, uint64_t totalEntries);

}  // namespace orlix::engine
