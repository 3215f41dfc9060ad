#include "internal/engine/v1/file_migration.h"

#include "internal/base/json_writer.h"

namespace orlix::engine {

void FileMigrationResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("status", Status);
    w.field("sourceRootPath", SourceRootPath);
    w.field("targetDir", TargetDir);
    w.field("targetDirName", TargetDirName);
    w.fieldOmitEmpty("verifyHash", VerifyHash);
    w.fieldOmitEmpty("sourceDiskID", SourceDiskID);
    w.fieldOmitEmpty("sourceDiskNumber", SourceDiskNumber);
    w.fieldOmitEmpty("sourcePartitionNumber", SourcePartitionNumber);
    w.fieldOmitEmpty("sourcePartitionGUID", SourcePartitionGUID);
    w.fieldOmitEmpty("sourceOffset", SourceOffset);
    w.fieldOmitEmpty("sourceSize", SourceSize);
    w.field("totalFiles", TotalFiles);
    w.field("totalDirs", TotalDirs);
    w.field("totalBytes", TotalBytes);
    w.field("copiedFiles", CopiedFiles);
    w.field("copiedDirs", CopiedDirs);
    w.field("copiedBytes", CopiedBytes);
    w.field("verifiedFiles", VerifiedFiles);
    w.field("verifiedDirs", VerifiedDirs);
    w.field("verifiedBytes", VerifiedBytes);
    w.fieldOmitEmpty("failedStage", FailedStage);
    w.fieldOmitEmpty("failedPath", FailedPath);
    w.fieldOmitEmpty("error", Error);
    w.fieldOmitEmpty("skippedPaths", SkippedPaths);
    w.endObject();
}

FileMigrationOutcome MigratePartitionFiles(const FileMigrationRequest& req) {
    FileMigrationResult result;
    result.Status = "failed";
    result.SourceRootPath = req.SourceRootPath;
    result.VerifyHash = req.VerifyHash;
    result.SourceDiskID = req.SourceDiskID;
    result.SourceDiskNumber = req.SourceDiskNumber.value_or(0);
    result.SourcePartitionNumber = req.SourcePartitionNumber;
    result.SourcePartitionGUID = req.SourcePartitionGUID;
    result.SourceOffset = req.SourceOffset;
    result.SourceSize = req.SourceSize;
    Error err = Error::make("file migration is not available in this build");
    result.Error = err.text();
    return {std::move(result), std::move(err)};
}

}  // namespace orlix::engine
