#include "internal/platform/lab/lab_files.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/winpath.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace fs = std::filesystem;
using platform::FileInfo;
using platform::FileKind;
using platform::FileTime;
namespace attr = platform::attr;

namespace {

constexpr int kMaxLinkDepth = 31;

Error notExist(std::string_view call, std::string_view path) {
    return Error::wrapping(format("%s %s: The system cannot find the file specified. (2)", call, path),
                           {platform::errNotExist()});
}
Error alreadyExists(std::string_view call, std::string_view path) {
    return Error::wrapping(format("%s %s: Cannot create a file when that file already exists. (183)", call, path),
                           {platform::errExist()});
}
Error accessDenied(std::string_view call, std::string_view path) {
    return errorf("%s %s: Access is denied. (5)", call, path);
}
// Mapping's answer for a path on a locked volume; resolve turns it into the
// operation's own "Access is denied." error.
const Error& errVolumeLocked() {
    static const Error e = Error::make("the volume is locked");
    return e;
}
Error fromCode(std::string_view call, std::string_view path, std::error_code ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return notExist(call, path);
    if (ec == std::errc::file_exists) return alreadyExists(call, path);
    if (ec == std::errc::permission_denied) return accessDenied(call, path);
    if (ec == std::errc::directory_not_empty) return errorf("%s %s: The directory is not empty. (145)", call, path);
    return errorf("%s %s: %s", call, path, ec.message());
}

FileTime toSys(fs::file_time_type t) {
    return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::to_sys(t));
}
fs::file_time_type fromSys(FileTime t) {
    return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(t));
}

class LabReadable : public platform::ReadableFile {
public:
    explicit LabReadable(HostFile f) : f_(std::move(f)) {}
    Result<size_t> read(std::span<std::byte> buffer) override { return f_.read(buffer); }

private:
    HostFile f_;
};

// A lock taken after the file was opened cuts it off from its volume (the
// dismount that follows invalidates open handles on Windows), so writes and
// flushes fail while the lock is held.
class LabWritable : public platform::WritableFile {
public:
    LabWritable(HostFile f, LabContext& ctx, std::string path, std::string volumeGuid)
        : f_(std::move(f)), ctx_(ctx), path_(std::move(path)), volumeGuid_(std::move(volumeGuid)) {}
    Status write(std::span<const std::byte> data) override {
        if (closed_) return fail(Error::make("WriteFile: The handle is invalid. (6)"));
        if (volumeLocked()) return fail(accessDenied("WriteFile", path_));
        return f_.write(data);
    }
    Status flush() override {
        if (closed_) return fail(Error::make("FlushFileBuffers: The handle is invalid. (6)"));
        if (volumeLocked()) return fail(accessDenied("FlushFileBuffers", path_));
        return f_.sync();
    }
    Status close() override {
        if (closed_) return ok();
        closed_ = true;
        return f_.close();
    }

private:
    bool volumeLocked() const { return !volumeGuid_.empty() && ctx_.isLocked(volumeGuid_); }

    HostFile f_;
    LabContext& ctx_;
    std::string path_;
    std::string volumeGuid_;
    bool closed_ = false;
};

}  // namespace

Result<MappedPath> LabFiles::mapDirect(std::string_view path, LockRule rule) {
    LabConfig config = TRY(ctx_.config());
    MappedPath p = TRY(mapPath(ctx_.dir(), config, path));
    if (rule == LockRule::Refuse && !p.volumeGuid.empty() && ctx_.isLocked(p.volumeGuid))
        return fail(errVolumeLocked());
    return p;
}

Result<MappedPath> LabFiles::map(std::string_view path) { return map(path, LockRule::Ignore); }

Result<MappedPath> LabFiles::resolve(std::string_view call, std::string_view path, LastLink last) {
    Result<MappedPath> p = last == LastLink::Keep ? map(path, LockRule::Refuse) : follow(path, LockRule::Refuse);
    if (!p && p.error().is(errVolumeLocked())) return fail(accessDenied(call, path));
    return p;
}

// Windows follows links in the folders of a path; the host cannot, since a
// link holds a Windows target text. Each folder that is a link is replaced
// by its target until none is left.
Result<MappedPath> LabFiles::map(std::string_view path, LockRule rule) {
    MappedPath p = TRY(mapDirect(path, rule));
    if (p.windows.empty()) return p;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::string root = winpath::volumeName(p.windows) + "\\";
        MappedPath rootMapped = TRY(mapDirect(root, rule));
        fs::path rel = fs::path(p.host).lexically_relative(rootMapped.host);
        std::vector<std::string> elements;
        for (const fs::path& e : rel)
            if (!e.empty() && e != ".") elements.push_back(e.string());
        fs::path host = rootMapped.host;
        std::string windows = root;
        bool replaced = false;
        for (size_t i = 0; i + 1 < elements.size() && !replaced; ++i) {
            host /= elements[i];
            windows = winpath::join({windows, elements[i]});
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(host, ec))) continue;
            std::string target = fs::read_symlink(host, ec).string();
            if (ec) return fail(fromCode("readlink", windows, ec));
            std::string next = winpath::isAbs(target) ? target : winpath::join({winpath::dir(windows), target});
            for (size_t k = i + 1; k < elements.size(); ++k) next = winpath::join({next, elements[k]});
            p = TRY(mapDirect(next, rule));
            if (p.windows.empty()) return p;
            replaced = true;
        }
        if (!replaced) return p;
    }
    return fail(errorf("%s: The name of the file cannot be resolved by the system. (1921)", path));
}

Result<MappedPath> LabFiles::follow(std::string_view path, LockRule rule) {
    MappedPath p = TRY(map(path, rule));
    std::string windows = p.windows.empty() ? std::string(path) : p.windows;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p.host, ec);
        if (ec || !fs::is_symlink(st)) return p;
        std::string target = fs::read_symlink(p.host, ec).string();
        if (ec) return fail(fromCode("readlink", windows, ec));
        // A relative target is relative to the link's folder.
        std::string next;
        if (isHostPath(target) || winpath::isAbs(target))
            next = target;
        else if (p.windows.empty())
            next = (fs::path(p.host).parent_path() / target).string();
        else
            next = winpath::join({winpath::dir(windows), target});
        p = TRY(map(next, rule));
        windows = p.windows.empty() ? next : p.windows;
    }
    return fail(errorf("%s: The name of the file cannot be resolved by the system. (1921)", path));
}

uint32_t LabFiles::attributesOf(const std::string& host, bool isDir, bool isLink) {
    auto stored = ctx_.attributes().get(host);
    const bool dirLike = isDir || (isLink && stored && stored->directoryLink);
    uint32_t a = stored && stored->attributes ? *stored->attributes : (dirLike ? 0u : attr::Archive);
    a &= ~(attr::Directory | attr::ReparsePoint);
    if (isLink) {
        a |= attr::ReparsePoint;
        if (stored && stored->directoryLink) a |= attr::Directory;
    } else if (isDir) {
        a |= attr::Directory;
    }
    if (a == 0) a = attr::Normal;
    if (a != attr::Normal) a &= ~attr::Normal;
    return a;
}

bool LabFiles::isReadOnly(const std::string& host) {
    auto stored = ctx_.attributes().get(host);
    return stored && stored->attributes && (*stored->attributes & attr::ReadOnly);
}

Result<FileInfo> LabFiles::info(const MappedPath& p, std::string_view path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p.host, ec);
    if (ec || !fs::exists(st)) return fail(notExist("GetFileAttributesEx", path));
    FileInfo fi;
    fi.name = p.windows.empty() ? fs::path(p.host).filename().string() : winpath::base(p.windows);
    const bool link = fs::is_symlink(st);
    const bool dir = fs::is_directory(st);
    auto stored = ctx_.attributes().get(p.host);
    if (link)
        fi.kind = stored && stored->directoryLink ? FileKind::SymlinkToDirectory : FileKind::SymlinkToFile;
    else if (dir)
        fi.kind = FileKind::Directory;
    else if (fs::is_regular_file(st))
        fi.kind = FileKind::File;
    else
        fi.kind = FileKind::Other;
    if (fi.kind == FileKind::File) fi.size = fs::file_size(p.host, ec);
    fi.attributes = attributesOf(p.host, dir, link);
    if (!link) {
        fs::file_time_type mt = fs::last_write_time(p.host, ec);
        if (!ec) fi.modified = toSys(mt);
    } else {
        fi.modified = FileTime{};
    }
    fi.created = fi.modified;
    fi.accessed =
        stored && stored->accessedNs
            ? FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(*stored->accessedNs)))
            : fi.modified;
    return fi;
}

Result<FileInfo> LabFiles::stat(std::string_view path) {
    MappedPath p = TRY(resolve("GetFileAttributesEx", path, LastLink::Follow));
    FileInfo fi = TRY(info(p, path));
    MappedPath own = TRY(map(path));
    fi.name = own.windows.empty() ? fs::path(own.host).filename().string() : winpath::base(own.windows);
    return fi;
}

Result<FileInfo> LabFiles::lstat(std::string_view path) {
    MappedPath p = TRY(resolve("GetFileAttributesEx", path, LastLink::Keep));
    return info(p, path);
}

Result<std::vector<FileInfo>> LabFiles::listDirectory(std::string_view path) {
    MappedPath p = TRY(resolve("FindFirstFile", path, LastLink::Follow));
    std::error_code ec;
    if (!fs::is_directory(p.host, ec)) {
        if (!fs::exists(p.host, ec)) return fail(notExist("FindFirstFile", path));
        return fail(errorf("FindFirstFile %s: The directory name is invalid. (267)", path));
    }
    std::vector<FileInfo> out;
    for (fs::directory_iterator it(p.host, ec), stop; !ec && it != stop; it.increment(ec)) {
        MappedPath child{it->path().string(),
                         p.windows.empty() ? "" : winpath::join({p.windows, it->path().filename().string()}),
                         p.volumeGuid};
        out.push_back(TRY(info(child, child.windows.empty() ? child.host : child.windows)));
    }
    if (ec) return fail(fromCode("FindNextFile", path, ec));
    // NTFS lists names in upper-case order.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::sort(out.begin(), out.end(),
              [&](const FileInfo& a, const FileInfo& b) { return upper(a.name) < upper(b.name); });
    return out;
}

Result<std::string> LabFiles::readFile(std::string_view path) {
    MappedPath p = TRY(resolve("CreateFile", path, LastLink::Follow));
    std::error_code ec;
    if (fs::is_directory(p.host, ec)) return fail(accessDenied("CreateFile", path));
    if (!fs::exists(p.host, ec)) return fail(notExist("CreateFile", path));
    return readHostFile(p.host);
}

Result<std::unique_ptr<platform::ReadableFile>> LabFiles::openRead(std::string_view path) {
    MappedPath p = TRY(resolve("CreateFile", path, LastLink::Follow));
    std::error_code ec;
    if (fs::is_directory(p.host, ec)) return fail(accessDenied("CreateFile", path));
    if (!fs::exists(p.host, ec)) return fail(notExist("CreateFile", path));
    HostFile f = TRY(HostFile::open(p.host, HostOpen::Read));
    return std::unique_ptr<platform::ReadableFile>(std::make_unique<LabReadable>(std::move(f)));
}

Result<std::unique_ptr<platform::WritableFile>> LabFiles::create(std::string_view path, platform::CreateMode mode) {
    MappedPath link = TRY(resolve("CreateFile", path, LastLink::Keep));
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(link.host, ec));
    if (mode == platform::CreateMode::Exclusive && present) return fail(alreadyExists("CreateFile", path));
    MappedPath p = present ? TRY(resolve("CreateFile", path, LastLink::Follow)) : link;
    if (fs::is_directory(p.host, ec)) return fail(accessDenied("CreateFile", path));
    if (!fs::is_directory(fs::path(p.host).parent_path(), ec))
        return fail(Error::wrapping(format("CreateFile %s: The system cannot find the path specified. (3)", path),
                                    {platform::errNotExist()}));
    if (fs::exists(p.host, ec) && isReadOnly(p.host)) return fail(accessDenied("CreateFile", path));
    auto f = HostFile::open(
        p.host, mode == platform::CreateMode::Exclusive ? HostOpen::CreateExclusive : HostOpen::CreateTruncate);
    if (!f) return fail(errorf("CreateFile %s: %w", path, f.error()));
    if (!present) TRY(ctx_.attributes().erase(p.host));
    ctx_.event("file.create", {{"path", std::string(path)}});
    return std::unique_ptr<platform::WritableFile>(
        std::make_unique<LabWritable>(std::move(*f), ctx_, std::string(path), p.volumeGuid));
}

Status LabFiles::createDirectories(std::string_view path) {
    MappedPath p = TRY(resolve("CreateDirectory", path, LastLink::Keep));
    std::error_code ec;
    if (fs::is_directory(p.host, ec)) return ok();
    fs::create_directories(p.host, ec);
    if (ec) return fail(fromCode("CreateDirectory", path, ec));
    ctx_.event("dir.create", {{"path", std::string(path)}});
    return ok();
}

Status LabFiles::createDirectory(std::string_view path) {
    MappedPath p = TRY(resolve("CreateDirectory", path, LastLink::Keep));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p.host, ec))) return fail(alreadyExists("CreateDirectory", path));
    if (!fs::is_directory(fs::path(p.host).parent_path(), ec))
        return fail(Error::wrapping(format("CreateDirectory %s: The system cannot find the path specified. (3)", path),
                                    {platform::errNotExist()}));
    fs::create_directory(p.host, ec);
    if (ec) return fail(fromCode("CreateDirectory", path, ec));
    TRY(ctx_.attributes().erase(p.host));
    ctx_.event("dir.create", {{"path", std::string(path)}});
    return ok();
}

Status LabFiles::remove(std::string_view path) {
    MappedPath p = TRY(resolve("DeleteFile", path, LastLink::Keep));
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p.host, ec);
    if (!fs::exists(st)) return fail(notExist("DeleteFile", path));
    if (!fs::is_directory(st) && isReadOnly(p.host)) return fail(accessDenied("DeleteFile", path));
    fs::remove(p.host, ec);
    if (ec) return fail(fromCode(fs::is_directory(st) ? "RemoveDirectory" : "DeleteFile", path, ec));
    TRY(ctx_.attributes().erase(p.host));
    ctx_.event("file.remove", {{"path", std::string(path)}});
    return ok();
}

Status LabFiles::renameReplace(std::string_view from, std::string_view to) {
    MappedPath a = TRY(resolve("MoveFileEx", from, LastLink::Keep));
    MappedPath b = TRY(resolve("MoveFileEx", to, LastLink::Keep));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(a.host, ec))) return fail(notExist("MoveFileEx", from));
    fs::file_status tst = fs::symlink_status(b.host, ec);
    if (fs::exists(tst) && (fs::is_directory(tst) || isReadOnly(b.host))) return fail(accessDenied("MoveFileEx", to));
    fs::rename(a.host, b.host, ec);
    if (ec) return fail(fromCode("MoveFileEx", from, ec));
    TRY(ctx_.attributes().rename(a.host, b.host));
    ctx_.event("file.rename", {{"from", std::string(from)}, {"to", std::string(to)}});
    return ok();
}

Status LabFiles::setAttributes(std::string_view path, uint32_t attributes) {
    MappedPath p = TRY(resolve("SetFileAttributes", path, LastLink::Keep));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p.host, ec))) return fail(notExist("SetFileAttributes", path));
    StoredAttributes a = ctx_.attributes().get(p.host).value_or(StoredAttributes{});
    a.attributes = attributes & ~(attr::Directory | attr::ReparsePoint);
    TRY(ctx_.attributes().put(p.host, a));
    ctx_.event("file.attributes", {{"path", std::string(path)}, {"attributes", uint64_t{attributes}}});
    return ok();
}

Status LabFiles::setTimes(std::string_view path, std::optional<FileTime> accessed, std::optional<FileTime> modified) {
    MappedPath p = TRY(resolve("SetFileTime", path, LastLink::Follow));
    std::error_code ec;
    if (!fs::exists(p.host, ec)) return fail(notExist("SetFileTime", path));
    if (modified) {
        fs::last_write_time(p.host, fromSys(*modified), ec);
        if (ec) return fail(fromCode("SetFileTime", path, ec));
    }
    if (accessed) {
        StoredAttributes a = ctx_.attributes().get(p.host).value_or(StoredAttributes{});
        a.accessedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(accessed->time_since_epoch()).count();
        TRY(ctx_.attributes().put(p.host, a));
    }
    return ok();
}

Status LabFiles::createSymlink(std::string_view link, std::string_view target, bool directory) {
    MappedPath p = TRY(resolve("CreateSymbolicLink", link, LastLink::Keep));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p.host, ec))) return fail(alreadyExists("CreateSymbolicLink", link));
    if (!fs::is_directory(fs::path(p.host).parent_path(), ec))
        return fail(
            Error::wrapping(format("CreateSymbolicLink %s: The system cannot find the path specified. (3)", link),
                            {platform::errNotExist()}));
    // The host link holds the Windows target text as it is.
    fs::create_symlink(fs::path(std::string(target)), p.host, ec);
    if (ec) return fail(fromCode("CreateSymbolicLink", link, ec));
    StoredAttributes a;
    a.directoryLink = directory;
    TRY(ctx_.attributes().put(p.host, a));
    ctx_.event("symlink.create",
               {{"path", std::string(link)}, {"target", std::string(target)}, {"directory", directory}});
    return ok();
}

Result<std::string> LabFiles::readSymlink(std::string_view link) {
    MappedPath p = TRY(resolve("readlink", link, LastLink::Keep));
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p.host, ec);
    if (!fs::exists(st)) return fail(notExist("readlink", link));
    if (!fs::is_symlink(st))
        return fail(errorf("readlink %s: The file or directory is not a reparse point. (4390)", link));
    std::string target = fs::read_symlink(p.host, ec).string();
    if (ec) return fail(fromCode("readlink", link, ec));
    return target;
}

Result<std::string> LabFiles::tempDirectory() {
    LabConfig config = TRY(ctx_.config());
    std::string temp = config.machine.tempFolder.empty() ? "X:\\Windows\\TEMP" : config.machine.tempFolder;
    TRY(createDirectories(temp));
    return temp;
}

}  // namespace orlix::lab
