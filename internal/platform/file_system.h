// Files with Windows path semantics. Paths are UTF-8 Windows paths: drive
// letters, "\\?\" long-path prefixes and "\\?\Volume{GUID}\" volume paths.
// Errors name the operation and the path.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::platform {

// Windows file attribute bits that the program reads or keeps.
namespace attr {
inline constexpr uint32_t ReadOnly = 0x1;
inline constexpr uint32_t Hidden = 0x2;
inline constexpr uint32_t System = 0x4;
inline constexpr uint32_t Directory = 0x10;
inline constexpr uint32_t Archive = 0x20;
inline constexpr uint32_t Normal = 0x80;
inline constexpr uint32_t ReparsePoint = 0x400;
inline constexpr uint32_t NotContentIndexed = 0x2000;
}  // namespace attr

using FileTime = std::chrono::system_clock::time_point;

enum class FileKind { File, Directory, SymlinkToFile, SymlinkToDirectory, Other };

struct FileInfo {
    std::string name;  // last element of the path
    FileKind kind = FileKind::File;
    uint64_t size = 0;
    uint32_t attributes = 0;
    FileTime modified;
    FileTime accessed;
    FileTime created;
};

// The platform's "does not exist" answer, recognised by identity.
const Error& errNotExist();
// The platform's "already exists" answer (exclusive creation, creating a
// folder or a link), recognised by identity.
const Error& errExist();
// What a platform answers for a call it cannot make at all (freeSpace,
// flushVolume on a file system that has no such thing).
const Error& errNotSupported();

class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Bytes read; 0 at the end of the file.
    virtual Result<size_t> read(std::span<std::byte> buffer) = 0;
};

// Which half of a copy step failed.
enum class CopySide { Read, Write };
struct CopyError {
    CopySide side = CopySide::Read;
    Error error;
};

class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual Status write(std::span<const std::byte> data) = 0;
    virtual Status flush() = 0;  // FlushFileBuffers / fsync
    virtual Status close() = 0;
    // One step of copying `source` to the end of what this file was written:
    // the next bytes of `source`, at most buffer.size() of them, are read and
    // written; answers how many, 0 at the source's end. The base reads them
    // into `buffer` and writes them. A platform that can move bytes between
    // two of its own files itself may do so instead, with every check and
    // error of read and write, in that order.
    virtual std::expected<size_t, CopyError> copyFrom(ReadableFile& source, std::span<std::byte> buffer);
};

enum class CreateMode { Exclusive, Truncate };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual Result<FileInfo> stat(std::string_view path) = 0;   // follows links
    virtual Result<FileInfo> lstat(std::string_view path) = 0;  // does not
    virtual Result<std::vector<FileInfo>> listDirectory(std::string_view path) = 0;
    virtual Result<std::string> readFile(std::string_view path) = 0;
    virtual Result<std::unique_ptr<ReadableFile>> openRead(std::string_view path) = 0;
    virtual Result<std::unique_ptr<WritableFile>> create(std::string_view path, CreateMode mode) = 0;
    virtual Status createDirectories(std::string_view path) = 0;
    virtual Status createDirectory(std::string_view path) = 0;
    virtual Status remove(std::string_view path) = 0;
    // MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
    virtual Status renameReplace(std::string_view from, std::string_view to) = 0;
    virtual Status setAttributes(std::string_view path, uint32_t attributes) = 0;
    virtual Status setTimes(std::string_view path, std::optional<FileTime> accessed,
                            std::optional<FileTime> modified) = 0;
    virtual Status createSymlink(std::string_view link, std::string_view target, bool directory) = 0;
    virtual Result<std::string> readSymlink(std::string_view link) = 0;
    virtual Result<std::string> tempDirectory() = 0;
    // Bytes the caller may still write on the volume that holds `path`
    // (GetDiskFreeSpaceExW). The base answers "not supported".
    virtual Result<uint64_t> freeSpace(std::string_view path);
    // Writes every cached change of the volume that holds `path` to its
    // device (FlushFileBuffers on the volume handle; needs administrative
    // rights). The base answers "not supported".
    virtual Status flushVolume(std::string_view path);
};

}  // namespace orlix::platform
