// Where a migration copies from and to: drive roots, path comparison, the
// target folder's name and its creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration_request.h"

namespace orlix::engine {

// "D:\" from "d", "D:", "d/" or "D\"; "source drive letter is invalid"
// otherwise (also for "D:\").
Result<std::string> fileMigrationDriveRoot(std::string_view letter);
std::string fileMigrationDriveRootFromByte(char letter);
// The drive letter of the path's volume name (or of a "\\?\D:" form).
std::optional<char> fileMigrationPathDriveLetter(std::string_view path);
// A drive path gives its root; any other path its cleaned form with a
// trailing separator at a bare volume; blank gives nothing.
std::optional<std::string> fileMigrationRootCandidate(std::string_view path);
std::string defaultFileMigrationTargetName(std::string_view sourceRoot);
Status validateFileMigrationTargetName(std::string_view name);
bool hasWindowsInstallMarker(std::string_view root);
std::string ensureTrailingSeparator(std::string_view path);
// Full path against the working folder, cleaned.
Result<std::string> fileMigrationAbsolutePath(std::string_view path);
std::string normalizeFileMigrationComparePath(std::string_view path);
bool sameFileMigrationPath(std::string_view left, std::string_view right);
bool pathContainsFileMigrationPath(std::string_view parent, std::string_view child);
bool pathsContainEachOther(std::string_view left, std::string_view right);
// The extended-length form handed to the attribute and link calls.
std::string windowsFileMigrationPath(std::string_view path);

struct fileMigrationPaths {
    std::string sourceRoot;  // with a trailing separator at a drive root
    std::string targetParent;
    std::string targetName;
};
Result<fileMigrationPaths> resolveFileMigrationPaths(const FileMigrationRequest& req);
Result<std::string> resolveFileMigrationTargetRoot(const FileMigrationRequest& req, std::string_view sourceRoot);
Status validateFileMigrationSourceAndParent(std::string_view sourceRoot, std::string_view targetParent,
                                            std::string_view targetName);
Result<std::string> createFileMigrationTargetDir(std::string_view sourceRoot, std::string_view targetParent,
                                                 std::string_view targetName);

}  // namespace orlix::engine
