// The migration's records and its top-level flow; the steps live in the
// other file_migration_*.cpp files.
#include "internal/engine/v1/file_migration.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/file_migration_internal.h"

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

namespace {

FileMigrationOutcome failFileMigration(FileMigrationResult result, std::string_view stage, std::string_view path,
                                       Error err) {
    result.Status = "failed";
    result.FailedStage = std::string(stage);
    result.FailedPath = std::string(path);
    result.Error = err.text();
    return {std::move(result), std::move(err)};
}

FileMigrationOutcome failFileMigration(FileMigrationResult result, std::string_view stage,
                                       const fileMigrationPathErr& err) {
    return failFileMigration(std::move(result), stage, err.path, err.error());
}

}  // namespace

FileMigrationOutcome MigratePartitionFiles(const FileMigrationRequest& req) {
    FileMigrationResult result;
    result.Status = "running";
    result.VerifyHash = req.VerifyHash;
    result.SourceDiskID = req.Source.Disk.ID;
    result.SourceDiskNumber = req.Source.Disk.Number.value_or(0);
    result.SourcePartitionNumber = req.Source.Number.value_or(0);
    result.SourcePartitionGUID = req.Source.GUID.text();
    result.SourceOffset = req.Source.Offset;
    result.SourceSize = req.Source.Size;

    auto paths = resolveFileMigrationPaths(req);
    if (!paths) return failFileMigration(std::move(result), "scanning", "", paths.error());
    const std::string& sourceRoot = paths->sourceRoot;
    result.SourceRootPath = sourceRoot;

    if (auto st = validateFileMigrationSourceIdentity(req, sourceRoot); !st)
        return failFileMigration(std::move(result), "scanning", sourceRoot, st.error());
    if (auto st = validateFileMigrationSourceAndParent(sourceRoot, paths->targetParent, paths->targetName); !st)
        return failFileMigration(std::move(result), "scanning", sourceRoot, st.error());

    reportFileMigration(result, "scanning", sourceRoot, 0, req);
    auto entries = scanFileMigrationEntries(sourceRoot, result);
    if (!entries) return failFileMigration(std::move(result), "scanning", entries.error());

    // Checked before the target folder exists, so a refusal leaves nothing behind.
    if (auto st = checkFileMigrationFreeSpace(result, paths->targetParent); !st)
        return failFileMigration(std::move(result), "copying", paths->targetParent, st.error());

    auto targetDir = createFileMigrationTargetDir(sourceRoot, paths->targetParent, paths->targetName);
    if (!targetDir)
        return failFileMigration(std::move(result), "copying", winpath::join({paths->targetParent, paths->targetName}),
                                 targetDir.error());
    result.TargetDir = *targetDir;
    result.TargetDirName = winpath::base(*targetDir);

    auto bufferSize = fileMigrationBufferSize(req.BufferSizeBytes);
    if (!bufferSize) return failFileMigration(std::move(result), "copying", result.TargetDir, bufferSize.error());

    reportFileMigration(result, "copying", result.TargetDir, 0, req);
    if (auto st = copyFileMigrationEntries(result, *entries, *bufferSize, req); !st)
        return failFileMigration(std::move(result), "copying", st.error());

    reportFileMigration(result, "verifying", result.TargetDir, 0, req);
    if (auto st = verifyFileMigrationEntries(result, *entries, req); !st)
        return failFileMigration(std::move(result), "verifying", st.error());

    result.Status = "succeeded";
    reportFileMigration(result, "completed", result.TargetDir, 100, req);
    return {std::move(result), std::nullopt};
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
    req.Progress(p);
}

uint64_t copyPercent(uint64_t bytesDone, uint64_t totalBytes, uint64_t entriesDone, uint64_t totalEntries) {
    auto ratio = [](uint64_t done, uint64_t total) -> uint64_t {
        if (done >= total) return 100;
        const unsigned __int128 p = static_cast<unsigned __int128>(done) * 100 / total;
        return std::min<uint64_t>(static_cast<uint64_t>(p), 100);
    };
    if (totalBytes != 0) return ratio(bytesDone, totalBytes);
    if (totalEntries == 0) return 100;
    return ratio(entriesDone, totalEntries);
}

}  // namespace orlix::engine
