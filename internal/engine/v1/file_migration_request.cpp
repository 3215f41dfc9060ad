// The migration's records in JSON, and what its passes share.
#include "internal/engine/v1/file_migration_request.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"

namespace orlix::engine {

// Writes the migration result as one JSON object and holds the helpers that the passes use to
// report. fileMigrationPathError ties an error to its path, and error() turns the pair back into a
// single error. reportFileMigration copies the running counters of the result into a progress
// record for the request's callback, with a percentage that copyPercent can supply. The counters
// belong to the caller's result and are not changed here.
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
    // The counters are written even at zero, so a reader finds them in the output of a migration
    // that failed early.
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
    // Inside the struct, Error is the message string and hides the error type of the same name.
    w.fieldOmitEmpty("error", Error);
    w.fieldOmitEmpty("skippedPaths", SkippedPaths);
    w.endObject();
}

Error fileMigrationPathErr::error() const {
    if (path.empty()) return err;
    return Error::wrapping(format("%s: %v", path, err), {err});
}

fileMigrationPathErr fileMigrationPathError(std::string path, Error err) {
    return {std::move(path), std::move(err)};
}

void reportFileMigration(const FileMigrationResult& result, std::string_view stage, std::string_view currentPath,
                         uint64_t percent, const FileMigrationRequest& req) {
    // Progress is optional, and calling an empty std::function would throw.
    if (!req.Progress) return;
    FileMigrationProgress p;
    p.Stage = std::string(stage);
    p.CurrentPath = std::string(currentPath);
    p.Percent = std::min<uint64_t>(percent, 100);
    p.TotalFiles = result.TotalFiles;
    p.TotalDirs = result.TotalDirs;
    p.TotalBytes = result.TotalBytes;
    p.CopiedFiles = result.CopiedFiles;
    p.CopiedDirs = result.CopiedDirs;
    p.CopiedBytes = result.CopiedBytes;
    p.VerifiedFiles = result.VerifiedFiles;
    p.VerifiedDirs = result.VerifiedDirs;
    p.VerifiedBytes = result.VerifiedBytes;
    // The callback runs on the calling thread and holds up the pass until it returns. The record
    // is a local, so a receiver that keeps it has to copy it.
    req.Progress(p);
}

// Goes by bytes when there are any, by entries when the tree holds just folders, links and empty
// files, and reports 100 when there is nothing to do.
uint64_t copyPercent(uint64_t bytesDone, uint64_t totalBytes, uint64_t entriesDone, uint64_t totalEntries) {
    auto ratio = [](uint64_t done, uint64_t total) -> uint64_t {
        // Also covers a zero total, which must not reach the division. Below it the result is
        // rounded down, so 3 of 8 gives 37 and 100 appears only once everything is done.
        if (done >= total) return 100;
        // The product is formed in 128 bits because done * 100 would overflow 64 bits from about
        // 1.8e17 upwards.
        const unsigned __int128 p = static_cast<unsigned __int128>(done) * 100 / total;
        return std::min<uint64_t>(static_cast<uint64_t>(p), 100);
    };
    if (totalBytes != 0) return ratio(bytesDone, totalBytes);
    if (totalEntries == 0) return 100;
    return ratio(entriesDone, totalEntries);
}

}  // namespace orlix::engine
