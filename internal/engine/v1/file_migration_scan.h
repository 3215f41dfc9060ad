// The first pass of a migration: the entries under the source root.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "internal/engine/v1/file_migration_request.h"
#include "internal/platform/file_system.h"

namespace orlix::engine {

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


bool shouldSkipFileMigrationVolumeMetadata(std::string_view sourceRoot, std::string_view path);
std::expected<std::vector<fileMigrationEntry>, fileMigrationPathErr> scanFileMigrationEntries(
    std::string_view sourceRoot, FileMigrationResult& result);

}  // namespace orlix::engine
