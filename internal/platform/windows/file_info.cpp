// File metadata without and with following links, directory listings and
// link targets.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/file_time.h"
#include "internal/platform/reparse_data.h"
#include "internal/platform/windows/file_system_impl.h"
#include "internal/platform/windows/handle.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// Sharing reading, writing and deletion keeps these short opens from clashing with handles that
// other programs already hold, and lets others open, rename or delete the object meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME holds its 64-bit count in two 32-bit halves. The high half is widened before the shift,
// since shifting a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
FileTime toTime(const FILETIME& t) {
    return fileTimeToTimePoint((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The last element of a path; the path itself when it has none (a root).
std::string lastElement(std::string_view path) {
    // Trailing separators are dropped first, so "C:\data\" is cut to "C:\data" and yields "data"
    // rather than an empty name.
    size_t end = path.size();
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
    const std::string_view trimmed = path.substr(0, end);
    const size_t separator = trimmed.find_last_of("\\/");
    const std::string_view name = separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1);
    // A root has no name left after trimming: "C:\" becomes "C:" and "\" becomes empty. Both
    // return the path as it was given, separators included.
    if (name.empty() || (name.size() == 2 && name[1] == ':')) return std::string(path);
    return std::string(name);
}

// The link test comes before the directory test because a link to a directory carries both
// attributes. Only the symlink tag counts as a link; a junction has another tag and comes out as
// Directory, and a file with some other reparse tag as File.
FileKind kindOf(uint32_t attributes, uint32_t reparseTag) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparseTag == IO_REPARSE_TAG_SYMLINK) {
        return directory ? FileKind::SymlinkToDirectory : FileKind::SymlinkToFile;
    }
    if (directory) return FileKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::File;
}

FileInfo infoOf(std::string name, uint32_t attributes, uint32_t reparseTag, uint64_t size, const FILETIME& written,
                const FILETIME& accessed, const FILETIME& created) {
    FileInfo info;
    info.name = std::move(name);
    info.attributes = attributes;
    info.kind = kindOf(attributes, reparseTag);
    // Only plain files keep their size; directories, links and devices report 0 whatever the
    // system returned. This needs info.kind, so the kind is set first.
    info.size = info.kind == FileKind::File ? size : 0;
    info.modified = toTime(written);
    info.accessed = toTime(accessed);
    info.created = toTime(created);
    return info;
}

// The reparse tag of the object itself (not of what it points to).
Result<uint32_t> reparseTag(const std::wstring& wide, std::string_view path) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open would follow the link and the tag would be the
    // target's. FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a directory.
    UniqueHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", path));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return fail(lastOsError("GetFileInformationByHandleEx", path));
    }
    return static_cast<uint32_t>(tag.ReparseTag);
}

}  // namespace

// Describes the object itself, so a link whose target is gone still succeeds. The attribute query
// reports that a reparse point exists but not its tag, hence the second open further down, made
// for reparse points alone.
Result<FileInfo> WindowsFileSystem::lstat(std::string_view path) {
    const std::wstring wide = TRY(widePath(path));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION) return fail(osError("GetFileAttributesExW", code, path));
        // Files the system holds open (pagefile.sys) still have a
        // directory entry to read.
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return fail(lastOsError("FindFirstFileExW", path));
        // The entry has already been copied into `found`, so the search can be closed before its
        // fields are used.
        FindClose(search);
        const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // dwReserved0 carries the reparse tag only when the reparse attribute is set; otherwise
        // its content has no meaning, and 0 stands for no tag.
        const uint32_t tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
        return infoOf(lastElement(path), found.dwFileAttributes, tag, size, found.ftLastWriteTime,
                      found.ftLastAccessTime, found.ftCreationTime);
    }
    uint32_t tag = 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = TRY(reparseTag(wide, path));
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return infoOf(lastElement(path), data.dwFileAttributes, tag, size, data.ftLastWriteTime, data.ftLastAccessTime,
                  data.ftCreationTime);
}

Result<FileInfo> WindowsFileSystem::stat(std::string_view path) {
    FileInfo own = TRY(lstat(path));
    // Most objects end here without being opened. Every kind of reparse point goes on, not just
    // symlinks, so a junction is resolved too. A link to a missing target then fails at the open,
    // although lstat accepted it.
    if ((own.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return own;
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT lets the system follow
    // every link to the final object.
    const std::wstring wide = TRY(widePath(path));
    UniqueHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", path));
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle.get(), &data)) return fail(lastOsError("GetFileInformationByHandle", path));
    // The attributes, size and times from here on are the final object's, while the name stays the
    // last element of the path asked for.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The final object may itself carry a reparse point of another kind
    // (a deduplicated file): keep its attributes, it is no link.
    return infoOf(lastElement(path), data.dwFileAttributes, 0, size, data.ftLastWriteTime, data.ftLastAccessTime,
                  data.ftCreationTime);
}

Result<std::vector<FileInfo>> WindowsFileSystem::listDirectory(std::string_view path) {
    std::string pattern(path);
    // The separator is added only when missing: "C:\data" and "C:\data\" both become "C:\data\*".
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    const std::wstring wide = TRY(widePath(pattern));
    std::vector<FileInfo> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // The code is saved at once because the attribute query below may overwrite the thread's
        // last error, and the failure returned must name the search's own error.
        const DWORD code = GetLastError();
        // An empty drive root has no "." entry: nothing matched at all.
        if (code == ERROR_FILE_NOT_FOUND) {
            const std::wstring folder = TRY(widePath(path));
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            // A missing folder or a path to a file does not pass this test and is reported as an
            // error, so an empty list means an existing, empty directory.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return entries;
        }
        return fail(osError("FindFirstFileExW", code, path));
    }
    // Closes the search on every way out of the loop, including the error return. It is declared
    // after the check above, so it never holds an invalid handle.
    struct SearchCloser {
        HANDLE h;
        ~SearchCloser() { FindClose(h); }
    } closer{search};
    // The first call already filled `found`, so each round handles the current entry before
    // fetching the next one.
    for (;;) {
        const std::string name = fromWide(found.cFileName);
        if (name != "." && name != "..") {
            const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            const uint32_t tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
            entries.push_back(infoOf(name, found.dwFileAttributes, tag, size, found.ftLastWriteTime,
                                     found.ftLastAccessTime, found.ftCreationTime));
        }
        if (!FindNextFileW(search, &found)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) break;
            // A failure midway discards the entries gathered so far; callers never get a partial
            // listing.
            return fail(osError("FindNextFileW", code, path));
        }
    }
    // The order the system returns depends on the file system. Sorting by the bytes of the names
    // makes it repeatable, with "B" before "a".
    std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return entries;
}

Result<std::string> WindowsFileSystem::readSymlink(std::string_view link) {
    const std::wstring wide = TRY(widePath(link));
    // Reading a reparse point needs no access rights on the handle, so 0 is requested. The open
    // must stop at the link, or the request would reach its target.
    UniqueHandle handle(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return fail(lastOsError("CreateFileW", link));
    // This is the largest reparse data the system allows, so one request is enough and no retry
    // with a larger buffer is needed.
    std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        return fail(lastOsError("DeviceIoControl(FSCTL_GET_REPARSE_POINT)", link));
    }
    // Only the bytes actually returned are handed over, so the parser's bounds exclude the unused
    // rest of the buffer.
    auto parsed = parseReparseLink(std::span<const std::byte>(buffer.data(), returned));
    if (!parsed) return fail(errorf("read link %s: %w", link, parsed.error()));
    return linkTargetText(*parsed);
}

}  // namespace orlix::platform::windows
