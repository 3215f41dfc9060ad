// The pieces of a file migration, shared by its source files and its tests:
// the path rules and target choice (file_migration_paths.cpp), the source
// identity check (file_migration_identity.cpp), and the three passes over one
// entry list (file_migration_scan.cpp, _copy.cpp, _verify.cpp). Not for use
// outside internal/engine/v1 and its tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/platform/file_system.h"

namespace orlix::engine {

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

// ---- Paths and targets ----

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

// ---- Source identity ----

bool fileMigrationRequestHasDiskIdentity(const FileMigrationRequest& req);
bool fileMigrationRequestHasPartitionIdentity(const FileMigrationRequest& req);
Status validateFileMigrationSourceIdentity(const FileMigrationRequest& req, std::string_view sourceRoot);
std::vector<std::string> fileMigrationPartitionRootCandidates(const MSFTPartitionInfo& partition);
std::vector<std::string> fileMigrationVolumeRootCandidates(const MSFTVolumeInfo& volume);
Result<bool> fileMigrationPartitionRootMatches(const MSFTPartitionInfo& partition, std::string_view sourceRoot);

// ---- Entries ----

enum class fileMigrationEntryKind { File, Dir, Symlink };
std::string_view fileMigrationEntryKindName(fileMigrationEntryKind kind);

// The type part of an entry's mode, as an item is seen without following links.
enum class fileMigrationModeType { Regular, Dir, Symlink, Irregular };

struct fileMigrationMode {
    fileMigrationModeType type = fileMigrationModeType::Regular;
    bool dirBit = false;  // a folder, or a link whose target is a folder
    uint32_t perm = 0;    // 0444 for read-only items, otherwise 0666; folders add 0111

    // The usual mode text, e.g. "drwxrwxrwx" or "?---------".
    std::string text() const;
    std::string typeText() const;  // the type letters and nine dashes
};

struct fileMigrationEntry {
    std::string SourcePath;
    std::string RelPath;
    fileMigrationEntryKind Kind = fileMigrationEntryKind::File;
    fileMigrationMode Mode;
    uint64_t Size = 0;
    platform::FileTime ModTime;
    uint32_t Attrs = 0;
};

// ---- Scan, copy, verify ----

bool shouldSkipFileMigrationVolumeMetadata(std::string_view sourceRoot, std::string_view path);
std::expected<std::vector<fileMigrationEntry>, fileMigrationPathErr> scanFileMigrationEntries(
    std::string_view sourceRoot, FileMigrationResult& result);
Result<uint64_t> fileMigrationBufferSize(uint64_t value);
// Refuses a copy that cannot fit: the files' bytes against the space left on
// the target's volume, so the Windows drive is never filled to the brim.
Status checkFileMigrationFreeSpace(const FileMigrationResult& result, std::string_view targetDir);
// Copies every entry, applies folder metadata deepest first, then flushes
// the target volume ("flush target volume: %w", path TargetDir); when a
// first flush of the volume fails, each file is flushed before it is closed
// instead ("flush target file %s: %w").
fileMigrationStatus copyFileMigrationEntries(FileMigrationResult& result, const std::vector<fileMigrationEntry>& entries,
                                             uint64_t bufferSize, const FileMigrationRequest& req);
Result<uint32_t> getFileMigrationAttributes(std::string_view path);
Status setFileMigrationAttributes(std::string_view path, uint32_t sourceAttrs);
Status applyFileMigrationMetadata(std::string_view path, platform::FileTime modTime, uint32_t attrs);
Status createFileMigrationSymlink(std::string_view link, std::string_view target, bool directory);
fileMigrationStatus verifyFileMigrationEntries(FileMigrationResult& result,
                                               const std::vector<fileMigrationEntry>& entries,
                                               const FileMigrationRequest& req);
Result<std::string> sha256File(std::string_view path);

void reportFileMigration(const FileMigrationResult& result, std::string_view stage, std::string_view currentPath,
                         uint64_t percent, const FileMigrationRequest& req);
uint64_t copyPercent(uint64_t bytesDone, uint64_t totalBytes, uint64_t entriesDone, uint64_t totalEntries);

}  // namespace orlix::engine
