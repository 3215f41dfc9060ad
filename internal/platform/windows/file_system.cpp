// Whole files, streamed files, folders, renames, attributes, times and link
// creation through the wide file APIs.
#include <windows.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/platform/file_time.h"
#include "internal/platform/long_path.h"
#include "internal/platform/windows/file_system_impl.h"
#include "internal/platform/windows/handle.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// Sharing everything lets the open succeed while another process has the file open for writing or
// deletion, as long as that process shares too. Others may in turn rename or delete the file while
// this handle lives.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a 32-bit count, so larger spans go in pieces. Without the cap, a
// span of exactly 4 GiB would be cast to 0 and a read of it would look like the end of the file.
constexpr size_t kMaxTransfer = 1u << 30;

// OPEN_EXISTING makes a missing file an error instead of creating it. The caller picks access and
// flags, so both content reads and time changes go through here.
Result<UniqueHandle> openExisting(std::string_view path, DWORD access, DWORD flags) {
    const std::wstring wide = TRY(widePath(path));
    UniqueHandle handle(CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", path));
    return handle;
}

// Bytes read; 0 at the end.
Result<size_t> readSome(const UniqueHandle& handle, std::span<std::byte> buffer, std::string_view path) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
    if (!ReadFile(handle.get(), buffer.data(), chunk, &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer has gone reports ERROR_BROKEN_PIPE; for a reader that is the normal
        // end of data, so it becomes 0 like the end of a file. The code was saved first because
        // building the error text may reset it.
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
        return fail(osError("ReadFile", code, path));
    }
    return static_cast<size_t>(got);
}

// Owns its handle, which closes with the object. The path is kept only for error texts.
class WindowsReadableFile final : public ReadableFile {
public:
    WindowsReadableFile(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
    Result<size_t> read(std::span<std::byte> buffer) override {
        // An empty buffer also gives 0, the same value as the end of the file, so a caller looking
        // for the end must pass room for at least one byte.
        if (buffer.empty()) return size_t{0};
        return readSome(handle_, buffer, path_);
    }

private:
    UniqueHandle handle_;
    std::string path_;
};

// A sequential writer that owns its handle. Destruction closes the handle but drops any failure,
// so a caller that needs to know calls close() itself; after that, write and flush fail while
// close stays harmless.
class WindowsWritableFile final : public WritableFile {
public:
    WindowsWritableFile(UniqueHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

    Status write(std::span<const std::byte> data) override {
        if (!handle_.valid()) return fail(errorf("write %s: file already closed", path_));
        size_t done = 0;
        // Loops until all bytes are taken: 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB. Empty
        // data succeeds without a system call. On failure the earlier pieces stay in the file.
        while (done < data.size()) {
            const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
            DWORD put = 0;
            if (!WriteFile(handle_.get(), data.data() + done, chunk, &put, nullptr)) {
                return fail(lastOsError("WriteFile", path_));
            }
            // A successful call that wrote nothing would otherwise repeat forever, since done
            // would not grow.
            if (put == 0) return fail(errorf("write %s: short write", path_));
            done += put;
        }
        return ok();
    }

    Status flush() override {
        if (!handle_.valid()) return fail(errorf("flush %s: file already closed", path_));
        if (!FlushFileBuffers(handle_.get())) return fail(lastOsError("FlushFileBuffers", path_));
        return ok();
    }

    Status close() override {
        if (!handle_.valid()) return ok();
        // UniqueHandle forgets the handle before closing it, so a failure is reported once and a
        // second close() returns ok.
        if (!handle_.close()) return fail(lastOsError("CloseHandle", path_));
        return ok();
    }

private:
    UniqueHandle handle_;
    std::string path_;
};

// False both for a plain file and when the attributes can't be read. The lookup doesn't follow
// links, so a directory link counts as a directory by its own attribute.
bool isDirectory(const std::wstring& wide) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// FILETIME holds the 64-bit tick count as two 32-bit halves: 0x01D9000000000001 becomes high
// 0x01D90000 and low 0x00000001.
FILETIME toFileTime(FileTime time) {
    const uint64_t ticks = timePointToFileTime(time);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

}  // namespace

Result<std::string> WindowsFileSystem::readFile(std::string_view path) {
    UniqueHandle handle = TRY(openExisting(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL));
    std::string content;
    LARGE_INTEGER size{};
    // The size is just a hint to save reallocations. The file may grow or shrink while it is read,
    // and some handles give no size, so the loop below relies on the 0 from readSome instead.
    if (GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<size_t>(size.QuadPart));
    std::vector<std::byte> buffer(1 << 16);
    for (;;) {
        const size_t got = TRY(readSome(handle, buffer, path));
        if (got == 0) break;
        content.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return content;
}

Result<std::unique_ptr<ReadableFile>> WindowsFileSystem::openRead(std::string_view path) {
    UniqueHandle handle = TRY(openExisting(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL));
    // The view is copied into a string because the returned file may outlive the caller's path
    // text.
    return std::unique_ptr<ReadableFile>(new WindowsReadableFile(std::move(handle), std::string(path)));
}

Result<std::unique_ptr<WritableFile>> WindowsFileSystem::create(std::string_view path, CreateMode mode) {
    const std::wstring wide = TRY(widePath(path));
    // CREATE_NEW fails if the file exists, and osError ties that code to errExist. CREATE_ALWAYS
    // empties an existing file at once, before the first write.
    const DWORD disposition = mode == CreateMode::Exclusive ? CREATE_NEW : CREATE_ALWAYS;
    // Others may read while the file is being written, but can't open it for writing or delete it
    // until this handle closes.
    UniqueHandle handle(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", path));
    return std::unique_ptr<WritableFile>(new WindowsWritableFile(std::move(handle), std::string(path)));
}

Status WindowsFileSystem::createDirectory(std::string_view path) {
    const std::wstring wide = TRY(widePath(path));
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return fail(lastOsError("CreateDirectoryW", path));
    return ok();
}

Status WindowsFileSystem::createDirectories(std::string_view path) {
    // CreateDirectoryW makes just the last folder of a path, so the chain has to list parents
    // before children. Folders made before a failure are left in place.
    for (const std::string& folder : directoryChain(path)) {
        const std::wstring wide = TRY(widePath(folder));
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            return fail(errorf("create directory %s: %s exists and is not a directory", path, folder));
        }
        if (!CreateDirectoryW(wide.c_str(), nullptr)) {
            // Saved before isDirectory, whose own system call may overwrite the last error.
            const DWORD code = GetLastError();
            // Someone else may have made it meanwhile.
            if (isDirectory(wide)) continue;
            return fail(osError("CreateDirectoryW", code, folder));
        }
    }
    return ok();
}

Status WindowsFileSystem::remove(std::string_view path) {
    const std::wstring wide = TRY(widePath(path));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastOsError("GetFileAttributesW", path));
    // A folder, or a link to one: RemoveDirectoryW removes the link itself.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!RemoveDirectoryW(wide.c_str())) return fail(lastOsError("RemoveDirectoryW", path));
        return ok();
    }
    if (DeleteFileW(wide.c_str())) return ok();
    const DWORD code = GetLastError();
    // Only a read-only flag explains a denial that clearing it could cure; other failures, such as
    // a file in use, are reported as they are.
    if (code != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return fail(osError("DeleteFileW", code, path));
    }
    // A read-only file: clear the flag and try once more, putting it back
    // if the file stays.
    if (!SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        // Reports the code of the failed delete, not that of the attribute call, since the delete
        // is what the caller asked for.
        return fail(osError("DeleteFileW", code, path));
    }
    if (DeleteFileW(wide.c_str())) return ok();
    // Built before the attributes are restored, because that call may replace the last error.
    Error error = lastOsError("DeleteFileW", path);
    SetFileAttributesW(wide.c_str(), attributes);
    return fail(error);
}

Status WindowsFileSystem::renameReplace(std::string_view from, std::string_view to) {
    const std::wstring source = TRY(widePath(from));
    const std::wstring target = TRY(widePath(to));
    // Write-through holds the return until the move has reached the disk. MOVEFILE_COPY_ALLOWED is
    // left out, so a file move to another volume fails instead of turning into a copy and delete.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read the code before building the text: formatting may allocate and
        // reset it.
        const DWORD code = GetLastError();
        return fail(osError("MoveFileExW", code, format("%s -> %s", from, to)));
    }
    return ok();
}

Status WindowsFileSystem::setAttributes(std::string_view path, uint32_t attributes) {
    const std::wstring wide = TRY(widePath(path));
    // Replaces the whole settable set: a flag missing from the argument is cleared, so changing
    // one flag means passing the others along.
    if (!SetFileAttributesW(wide.c_str(), attributes)) return fail(lastOsError("SetFileAttributesW", path));
    return ok();
}

Status WindowsFileSystem::setTimes(std::string_view path, std::optional<FileTime> accessed,
                                   std::optional<FileTime> modified) {
    if (!accessed && !modified) return ok();
    // Follows links, like every time change; folders need backup semantics.
    UniqueHandle handle = TRY(openExisting(path, FILE_WRITE_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS));
    FILETIME access{}, write{};
    if (accessed) access = toFileTime(*accessed);
    if (modified) write = toFileTime(*modified);
    // A null pointer leaves that time unchanged, which is how an absent optional is passed on. The
    // creation time is left alone in every case.
    if (!SetFileTime(handle.get(), nullptr, accessed ? &access : nullptr, modified ? &write : nullptr)) {
        return fail(lastOsError("SetFileTime", path));
    }
    return ok();
}

Status WindowsFileSystem::createSymlink(std::string_view link, std::string_view target, bool directory) {
    const std::wstring wideLink = TRY(widePath(link));
    // The target text is stored as given: a relative target stays relative.
    const std::wstring wideTarget = TRY(toWide(target));
    DWORD flags = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                            flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return ok();
    }
    DWORD code = GetLastError();
    // Systems before developer mode existed refuse the unprivileged flag.
    if (code == ERROR_INVALID_PARAMETER) {
        if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags)) return ok();
        // The second attempt's code replaces the first, so the caller sees the real reason, such
        // as a missing privilege, and not the refused flag.
        code = GetLastError();
    }
    return fail(osError("CreateSymbolicLinkW", code, link));
}

Result<std::string> WindowsFileSystem::tempDirectory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return fail(lastOsError("GetTempPathW"));
        // On success the returned length leaves out the terminator, so it is below the buffer
        // size; when the buffer is too small, it is the size needed, terminator included.
        // "C:\Temp\" returns 8 in a buffer of 261.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        // The loop asks again because the setting may change between two calls.
        buffer.resize(length + 1);
    }
    // "C:\Temp\" → "C:\Temp", but a root keeps its separator.
    if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
    return fromWide(buffer);
}

Result<uint64_t> WindowsFileSystem::freeSpace(std::string_view path) {
    // The call wants a folder; a file's own folder has the same volume.
    std::string folder(path);
    const std::wstring probe = TRY(widePath(folder));
    const DWORD attributes = GetFileAttributesW(probe.c_str());
    // For the file "C:\data\a.txt" the probe becomes "C:\data\". A path whose attributes can't be
    // read is kept, and the space query below reports the error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const size_t separator = folder.find_last_of("\\/");
        if (separator != std::string::npos) folder.resize(separator + 1);
    }
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    const std::wstring wide = TRY(widePath(folder));
    ULARGE_INTEGER available{};
    // The first output is what the calling user may use, which a disk quota can make smaller than
    // the volume's total free space.
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
        return fail(lastOsError("GetDiskFreeSpaceExW", path));
    }
    return static_cast<uint64_t>(available.QuadPart);
}

Status WindowsFileSystem::flushVolume(std::string_view path) {
    // The volume's mount point ("C:\", or a mount folder), then its
    // "\\?\Volume{GUID}\" name, opened without the trailing separator as
    // the volume device itself.
    const std::wstring wide = TRY(widePath(path));
    // Leaves room for an added separator and the terminator beyond the path's own length.
    std::wstring mount(wide.size() + 2, L'\0');
    if (!GetVolumePathNameW(wide.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) {
        return fail(lastOsError("GetVolumePathNameW", path));
    }
    // Cuts the zero padding, so that back() and size() below see the text alone. The mount point
    // lookup insists on a trailing separator.
    mount.resize(wcslen(mount.c_str()));
    if (mount.empty() || mount.back() != L'\\') mount += L'\\';
    // A long path gives "\\?\C:\", which the mount point lookup does not take.
    if (mount.starts_with(L"\\\\?\\") && mount.size() >= 7 && mount[5] == L':') mount.erase(0, 4);
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (mount.starts_with(L"\\\\?\\Volume{")) {
        // A volume without a drive letter may already be addressed by its volume name, so there is
        // nothing to look up.
        volume = mount;
    } else if (!GetVolumeNameForVolumeMountPointW(mount.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        return fail(lastOsError("GetVolumeNameForVolumeMountPointW", fromWide(mount)));
    } else {
        volume.resize(wcslen(volume.c_str()));
    }
    while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    const std::string device = fromWide(volume);
    // FlushFileBuffers needs write access, and on a volume handle it flushes the open files of the
    // whole volume. Opening a volume this way takes administrator rights, so ordinary users get an
    // error here.
    UniqueHandle handle(CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", device));
    if (!FlushFileBuffers(handle.get())) return fail(lastOsError("FlushFileBuffers", device));
    return ok();
}

std::unique_ptr<FileSystem> makeFileSystem() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace orlix::platform::windows
