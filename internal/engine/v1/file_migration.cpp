// The migration's top-level flow; the steps live in the other
// file_migration_*.cpp files.
#include "internal/engine/v1/file_migration.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/file_migration_copy.h"
#include "internal/engine/v1/file_migration_identity.h"
#include "internal/engine/v1/file_migration_paths.h"
#include "internal/engine/v1/file_migration_scan.h"
#include "internal/engine/v1/file_migration_verify.h"

namespace orlix::engine {

namespace {

// Takes the result by value and hands it back in the outcome, so the totals and counters gathered
// before the failure reach the caller together with the error.
FileMigrationOutcome failFileMigration(FileMigrationResult result, std::string_view stage, std::string_view path,
                                       Error err) {
    result.Status = "failed";
    result.FailedStage = std::string(stage);
    result.FailedPath = std::string(path);
    // The text has to be taken here, before the next line moves err into the outcome.
    result.Error = err.text();
    return {std::move(result), std::move(err)};
}

// For the passes, whose errors carry their own path: the path goes to FailedPath, while the
// message keeps it as a prefix, as in "<path>: <cause>".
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
    // A missing number is recorded as 0, so 0 in the result can mean disk 0 as well as an unknown
    // disk.
    result.SourceDiskNumber = req.Source.Disk.Number.value_or(0);
    result.SourcePartitionNumber = req.Source.Number.value_or(0);
    result.SourcePartitionGUID = req.Source.GUID.text();
    result.SourceOffset = req.Source.Offset;
    result.SourceSize = req.Source.Size;

    auto paths = resolveFileMigrationPaths(req);
    // No root is known yet at this point, hence the empty path.
    if (!paths) return failFileMigration(std::move(result), "scanning", "", paths.error());
    const std::string& sourceRoot = paths->sourceRoot;
    result.SourceRootPath = sourceRoot;

    // Comes before the scan, so a root that belongs to another partition is refused before its
    // entries are listed.
    if (auto st = validateFileMigrationSourceIdentity(req, sourceRoot); !st)
        return failFileMigration(std::move(result), "scanning", sourceRoot, st.error());
    if (auto st = validateFileMigrationSourceAndParent(sourceRoot, paths->targetParent, paths->targetName); !st)
        return failFileMigration(std::move(result), "scanning", sourceRoot, st.error());

    reportFileMigration(result, "scanning", sourceRoot, 0, req);
    // The scan also receives the result: nothing earlier sets its totals, and the free space check
    // and the copy percentages below depend on them.
    auto entries = scanFileMigrationEntries(sourceRoot, result);
    if (!entries) return failFileMigration(std::move(result), "scanning", entries.error());

    // Checked before the target folder exists, so a refusal leaves nothing behind.
    if (auto st = checkFileMigrationFreeSpace(result, paths->targetParent); !st)
        return failFileMigration(std::move(result), "copying", paths->targetParent, st.error());

    // The first step here that creates the target folder; from now on a failure leaves that folder
    // in place.
    auto targetDir = createFileMigrationTargetDir(sourceRoot, paths->targetParent, paths->targetName);
    if (!targetDir)
        return failFileMigration(std::move(result), "copying", winpath::join({paths->targetParent, paths->targetName}),
                                 targetDir.error());
    result.TargetDir = *targetDir;
    // Derived from the path that was returned, not from paths->targetName, so both fields describe
    // the folder actually created.
    result.TargetDirName = winpath::base(*targetDir);

    auto bufferSize = fileMigrationBufferSize(req.BufferSizeBytes);
    if (!bufferSize) return failFileMigration(std::move(result), "copying", result.TargetDir, bufferSize.error());

    reportFileMigration(result, "copying", result.TargetDir, 0, req);
    // Copying and verification work from the same entry list, so both are held to the source as
    // the scan saw it.
    if (auto st = copyFileMigrationEntries(result, *entries, *bufferSize, req); !st)
        return failFileMigration(std::move(result), "copying", st.error());

    reportFileMigration(result, "verifying", result.TargetDir, 0, req);
    if (auto st = verifyFileMigrationEntries(result, *entries, req); !st)
        return failFileMigration(std::move(result), "verifying", st.error());

    // Status stays "running" until verification has passed; the empty error in the outcome marks
    // the same success.
    result.Status = "succeeded";
    reportFileMigration(result, "completed", result.TargetDir, 100, req);
    return {std::move(result), std::nullopt};
}

}  // namespace orlix::engine
