// The second pass of a migration: the entries copied with their metadata.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/file_migration_request.h"
#include "internal/engine/v1/file_migration_scan.h"
#include "internal/platform/file_system.h"

namespace orlix::engine {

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

}  // namespace orlix::engine
