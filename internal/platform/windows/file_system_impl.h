// The Windows file system. Metadata and links are in file_info.cpp, the
// rest in file_system.cpp. Internal to internal/platform/windows.
#pragma once

#include "internal/platform/file_system.h"

namespace orlix::platform::windows {

// Declares no data members, so calls pass no state to each other through this class; what persists
// is on disk or in the file objects handed out.
class WindowsFileSystem final : public FileSystem {
public:
    Result<FileInfo> stat(std::string_view path) override;
    Result<FileInfo> lstat(std::string_view path) override;
    Result<std::vector<FileInfo>> listDirectory(std::string_view path) override;
    Result<std::string> readFile(std::string_view path) override;
    // The returned file owns its handle and keeps no pointer back to this object.
    Result<std::unique_ptr<ReadableFile>> openRead(std::string_view path) override;
    Result<std::unique_ptr<WritableFile>> create(std::string_view path, CreateMode mode) override;
    // Accepts folders that already exist, whereas createDirectory fails with an error wrapping
    // errExist.
    Status createDirectories(std::string_view path) override;
    Status createDirectory(std::string_view path) override;
    // Takes a file, a link or an empty folder; a folder with contents is refused, as nothing here
    // recurses.
    Status remove(std::string_view path) override;
    Status renameReplace(std::string_view from, std::string_view to) override;
    Status setAttributes(std::string_view path, uint32_t attributes) override;
    Status setTimes(std::string_view path, std::optional<FileTime> accessed, std::optional<FileTime> modified) override;
    Status createSymlink(std::string_view link, std::string_view target, bool directory) override;
    Result<std::string> readSymlink(std::string_view link) override;
    Result<std::string> tempDirectory() override;
    Result<uint64_t> freeSpace(std::string_view path) override;
    Status flushVolume(std::string_view path) override;
};

}  // namespace orlix::platform::windows
