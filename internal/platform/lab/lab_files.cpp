/*
 * Answers Windows file calls from folders and files of the host. An operation makes a View, which
 * keeps one snapshot of lab.json and the disks, and resolves its path through mapDirect, map and,
 * where the last link counts, follow; locked and RAW volumes are refused on the way. Creating,
 * removing and renaming files runs inside the power-loss model's calls, and updates used bytes,
 * stored attributes and the event log as it succeeds. Attribute bits are kept in the attribute
 * store under the host path. Open handles check their volume again as they read, write and flush.
 */
#include "internal/platform/lab/lab_files.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/power_loss.h"
#include "internal/platform/lab/raw_volume.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace fs = std::filesystem;
using platform::FileInfo;
using platform::FileKind;
using platform::FileTime;
namespace attr = platform::attr;

namespace {

// Bounds the loops in map and follow, so links that lead in a circle end in an error. Thirty
// replacements still resolve; the thirty-first ends in error 1921.
constexpr int kMaxLinkDepth = 31;

// Wraps the platform's own error value, so callers can test for a missing file without reading the
// text. alreadyExists does the same for its case.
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
// Mapping's answer for a path on a locked or RAW volume; resolve turns it
// into the operation's own error.
const Error& errVolumeRefused() {
    static const Error e = Error::make("the volume refuses file access");
    return e;
}
// Turns a host error into the text Windows would give. A file standing where a folder is needed
// counts as not found too. Codes without a case here keep the host's message.
Error fromCode(std::string_view call, std::string_view path, std::error_code ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return notExist(call, path);
    if (ec == std::errc::file_exists) return alreadyExists(call, path);
    if (ec == std::errc::permission_denied) return accessDenied(call, path);
    if (ec == std::errc::directory_not_empty) return errorf("%s %s: The directory is not empty. (145)", call, path);
    return errorf("%s %s: %s", call, path, ec.message());
}

// File times here count from the system clock's epoch, while the host library's file clock may use
// another, so the clocks are converted before the precision is.
fs::file_time_type fromSys(FileTime t) {
    return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(t));
}

// A file open for reading. position_ repeats in bytes how far the host file has been read, so that
// readable can tell what is left without asking for the position.
class LabReadable : public platform::ReadableFile {
public:
    LabReadable(HostFile f, VolumeWatch watch) : f_(std::move(f)), watch_(std::move(watch)) {}
    Result<size_t> read(std::span<std::byte> buffer) override {
        // Checked at each read, because the volume can change after the file was opened.
        TRY(watch_.check("read", "ReadFile"));
        const size_t n = TRY(f_.read(buffer));
        position_ += n;
        return n;
    }

    // For a copy that moves the bytes on the host: what read would answer
    // before reading, the count it would read at most `max`.
    Result<size_t> readable(size_t max, const VolumeWatch::ConfigSource& config) {
        TRY(watch_.check("read", "ReadFile", config));
        const uint64_t size = TRY(f_.length());
        // A file that shrank below the position has nothing left, and the test keeps the
        // subtraction from wrapping. With 10 bytes in the file, 4 read and max 8, the answer is 6.
        return static_cast<size_t>(std::min<uint64_t>(max, size > position_ ? size - position_ : 0));
    }
    HostFile& host() { return f_; }
    // Must follow a copy made through host(), with the count copied; otherwise the next readable
    // would offer bytes that are already gone.
    void advance(size_t n) { position_ += n; }

private:
    HostFile f_;
    VolumeWatch watch_;
    uint64_t position_ = 0;
};

// Used for the write fault's offset. A write of 100 bytes at 200 covers bytes 200 to 299, and an
// empty write covers none.
bool covers(uint64_t offset, uint64_t length, uint64_t byte) { return byte >= offset && byte - offset < length; }

bool pathMatches(const FaultConfig& f, std::string_view path) {
    if (f.path.empty()) return true;
    return asciiLower(path).ends_with(asciiLower(f.path));
}

Error ioDeviceError(std::string_view call, std::string_view path) {
    return errorf("%s %s: The request could not be performed because of an I/O device error. (1117)", call, path);
}

// What a file opened for writing must know about its volume and the faults
// aimed at it.
struct WritableSetup {
    std::string path;  // the Windows path as the caller gave it
    std::string host;
    std::string volumeGuid;
    VolumePlace place;
    std::shared_ptr<LabFiles::VolumeUsage> usage;  // null: space is not counted
    uint64_t capacity = 0;
    std::optional<FaultConfig> writeFault, flushFault, changeFault;
    uint64_t powerTicket = 0;  // non-zero: writes are tracked for power loss
};

// A lock taken after the file was opened cuts it off from its volume (the
// dismount that follows invalidates open handles on Windows), so writes and
// flushes fail while the lock is held.
class LabWritable : public platform::WritableFile {
public:
    // watch_ is built from s_, not from the parameter, which has been moved from by then. This
    // relies on s_ being declared before watch_.
    LabWritable(HostFile f, LabContext& ctx, WritableSetup setup)
        : f_(std::move(f)), ctx_(ctx), s_(std::move(setup)), watch_(ctx, s_.path, s_.volumeGuid, s_.place) {}
    ~LabWritable() override {
        (void)close();
        ctx_.power().closeFile(s_.powerTicket);
    }

    // Checks, then the fault, then the space, then the bytes. Space is taken before writing, so
    // two handles on one volume cannot both use the last of it, and is given back when the write
    // fails.
    Status write(std::span<const std::byte> data) override {
        TRY(checkWrite());
        // With an offset the fault fires at the write that covers it, without one at the first
        // write. A failed write does not move written_, so a repeat of it meets the fault again.
        if (s_.writeFault &&
            (s_.writeFault->offset ? covers(written_, data.size(), *s_.writeFault->offset) : written_ == 0)) {
            ctx_.event("file.write.failed", {{"path", s_.path}, {"offset", written_}});
            return fail(faultError(*s_.writeFault, ioDeviceError("WriteFile", s_.path).text()));
        }
        TRY(reserve(data.size()));
        if (auto st = s_.powerTicket ? trackedWrite(data) : f_.write(data); !st) {
            release(data.size());
            return st;
        }
        written_ += data.size();
        return ok();
    }

    // The host copies the bytes itself where nothing needs to see them on
    // their way: writes the power-loss model must be able to take back and
    // files a write fault aims at go through write().
    std::expected<size_t, platform::CopyError> copyFrom(platform::ReadableFile& source,
                                                        std::span<std::byte> buffer) override {
        using platform::CopyError;
        using platform::CopySide;
        // A source that is not a lab file has no host file to copy from, and an empty buffer
        // leaves no size to copy by; these cases also take the general way.
        auto* from = dynamic_cast<LabReadable*>(&source);
        if (from == nullptr || s_.powerTicket != 0 || s_.writeFault || buffer.empty())
            return WritableFile::copyFrom(source, buffer);
        // The checks of read, then those of write, as a copy through the
        // buffer makes them, with one look at lab.json for both.
        std::optional<LabContext::ConfigSnapshot> snapshot;
        // Takes the snapshot at the first question and reuses it for the second. The snapshot must
        // outlive the pointers given out, so it is held outside the lambda.
        const VolumeWatch::ConfigSource config = [&]() -> Result<const LabConfig*> {
            if (!snapshot) snapshot = TRY(ctx_.configSnapshot());
            return snapshot->config.get();
        };
        auto n = from->readable(buffer.size(), config);
        if (!n) return std::unexpected(CopyError{CopySide::Read, n.error()});
        // The end of the source is answered before the target is checked, so a copy that is
        // finished does not fail because the target's volume was locked meanwhile.
        if (*n == 0) return 0;
        if (auto st = checkWrite(&config); !st) return std::unexpected(CopyError{CopySide::Write, st.error()});
        if (auto st = reserve(*n); !st) return std::unexpected(CopyError{CopySide::Write, st.error()});
        auto copied = f_.copyFrom(from->host(), *n);
        // The copy failed, or gave no count because the host did not do it. The reservation goes
        // back in both cases; the general way reserves again through write, and keeping it would
        // count the bytes twice.
        if (!copied || !*copied) {
            release(*n);
            if (!copied) return std::unexpected(CopyError{CopySide::Write, copied.error()});
            return WritableFile::copyFrom(source, buffer);
        }
        // Fewer than were there: the source shrank meanwhile.
        release(*n - **copied);
        // Both ends move by what was copied. If 1000 bytes were reserved and 600 copied, 400 have
        // been released above and both positions grow by 600.
        from->advance(**copied);
        written_ += **copied;
        return **copied;
    }
    // The power-loss model learns of the flush after the host's sync succeeded, so a refused or
    // failed flush does not mark the writes as durable.
    Status flush() override {
        if (closed_) return fail(Error::make("FlushFileBuffers: The handle is invalid. (6)"));
        if (volumeLocked()) return fail(accessDenied("FlushFileBuffers", s_.path));
        TRY(watch_.check("flush", "FlushFileBuffers"));
        if (s_.flushFault) return fail(faultError(*s_.flushFault, ioDeviceError("FlushFileBuffers", s_.path).text()));
        TRY(f_.sync());
        ctx_.power().fileFlushed(s_.powerTicket);
        ctx_.event("file.flush", {{"path", s_.path}});
        return ok();
    }
    // May be called again, as the destructor does, and then does nothing. closed_ is set first, so
    // a close that failed is not tried a second time. The fileChange fault acts after the host
    // file is closed, on the finished content.
    Status close() override {
        if (closed_) return ok();
        closed_ = true;
        TRY(f_.close());
        if (s_.changeFault) TRY(changeContent());
        return ok();
    }

private:
    bool volumeLocked() const { return !s_.volumeGuid.empty() && ctx_.isLocked(s_.volumeGuid); }

    // What refuses any write: a closed handle, a locked or RAW volume.
    Status checkWrite(const VolumeWatch::ConfigSource* config = nullptr) {
        // The closed handle is tested first, so it gets its own error whatever the state of the
        // volume.
        if (closed_) return fail(Error::make("WriteFile: The handle is invalid. (6)"));
        if (volumeLocked()) return fail(accessDenied("WriteFile", s_.path));
        return config ? watch_.check("write", "WriteFile", *config) : watch_.check("write", "WriteFile");
    }

    // Takes `size` bytes of the volume's free space, or fails as a full
    // volume does.
    Status reserve(uint64_t size) {
        // No usage means the volume has no capacity to count against, or the path is on no volume
        // of the lab.
        if (!s_.usage) return ok();
        std::lock_guard lock(s_.usage->mu);
        // The first test keeps the subtraction from wrapping when more is used than fits. With
        // capacity 100 and 90 used, 10 bytes pass and 11 fail.
        if (s_.usage->used > s_.capacity || size > s_.capacity - s_.usage->used)
            return fail(errorf("WriteFile %s: There is not enough space on the disk. (112)", s_.path));
        s_.usage->used += size;
        return ok();
    }
    void release(uint64_t size) {
        if (!s_.usage || size == 0) return;
        std::lock_guard lock(s_.usage->mu);
        // Stops at 0 instead of wrapping, which would make the volume look full.
        s_.usage->used -= std::min<uint64_t>(s_.usage->used, size);
    }

    // A write the power-loss model can take back: what the range held and
    // the file's size are kept first. Writes go on at written_, the end of
    // what this handle wrote, as the untracked ones do.
    Status trackedWrite(std::span<const std::byte> data) {
        // Hands the write to the power-loss model together with the step that performs it. The
        // step fills in the old size and the old bytes before it overwrites them.
        PendingWrite w;
        w.target = PendingWrite::Target::File;
        w.ticket = s_.powerTicket;
        w.offset = written_;
        return ctx_.power().write(std::move(w), data,
                                  [&](PendingWrite& w) -> Status {
                                      w.oldSize = TRY(f_.size());
                                      // Nothing is kept where the file ends at or before written_,
                                      // as there are no old bytes. With 4096 written, an old size
                                      // of 5000 and 4096 bytes of data, the 904 bytes that get
                                      // overwritten are kept.
                                      if (w.oldSize > written_) {
                                          w.before.resize(std::min<uint64_t>(data.size(), w.oldSize - written_));
                                          // Cut to the bytes actually read, in case the file gave
                                          // fewer.
                                          w.before.resize(TRY(f_.readAt(w.before, written_)));
                                      }
                                      return f_.writeAt(data, written_);
                                  },
                                  {{"what", std::string("file")},
                                   {"op", std::string("write")},
                                   {"path", s_.path},
                                   {"offset", written_},
                                   {"length", uint64_t{data.size()}}});
    }

    // Something else altering the file once it is closed: the byte at the
    // fault's offset (default 0) is inverted, or one byte is appended when
    // the offset is at or past the end; the file's time is kept.
    Status changeContent() {
        std::error_code ec;
        // Read before the file is opened for writing, since the change below sets a new time. If
        // it cannot be read, it is not put back.
        const auto time = fs::last_write_time(s_.host, ec);
        HostFile f = TRY(HostFile::open(s_.host, HostOpen::ReadWrite));
        const uint64_t size = TRY(f.size());
        // Limited to the size, so an offset past the end appends right at the end and leaves no
        // gap. A size of 10 and an offset of 25 give 10.
        const uint64_t at = std::min(s_.changeFault->offset.value_or(0), size);
        std::byte b{'x'};
        if (at < size) {
            TRY(f.readAt(std::span<std::byte>(&b, 1), at));
            b = ~b;
        }
        TRY(f.writeAt(std::span<const std::byte>(&b, 1), at));
        TRY(f.close());
        if (!ec) fs::last_write_time(s_.host, time, ec);
        ctx_.event("file.changed", {{"path", s_.path}, {"offset", at}});
        return ok();
    }

    HostFile f_;
    LabContext& ctx_;
    // Must stay declared before watch_, which the constructor builds from it.
    WritableSetup s_;
    VolumeWatch watch_;
    // The count of bytes written and also the offset of the next write, since create hands over a
    // new or emptied file.
    uint64_t written_ = 0;
    bool closed_ = false;
};

// A path resolved to its last link's target names a file that can be opened
// for reading: not a folder, and there. The mapping's walk already looked.
Status checkOpenable(const MappedPath& p, std::string_view path) {
    // The type is that of the path's last element. Callers resolve with LastLink::Follow first, so
    // a link itself does not reach this test.
    const fs::file_type type = lastTypeOf(p);
    if (type == fs::file_type::directory) return fail(accessDenied("CreateFile", path));
    if (type == fs::file_type::not_found) return fail(notExist("CreateFile", path));
    return ok();
}

// Adds up the regular files below a folder. Links are left out, since what they point to may lie
// elsewhere or be counted already. A folder that cannot be read gives 0, and an error on the way
// ends the walk with the sum so far.
uint64_t folderBytes(const std::string& host) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(host, ec), stop; !ec && it != stop; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) total += it->file_size(sec);
    }
    return total;
}

}  // namespace

// The first call takes the snapshot and later calls return the same one, so the steps of one
// operation cannot see two versions of lab.json. The pointer is valid as long as the View.
Result<const LabConfig*> LabFiles::View::config() {
    if (!config_) config_ = TRY(ctx_.configSnapshot());
    return config_->config.get();
}

Result<LabContext::DiskViews> LabFiles::View::disks() {
    if (!disks_) {
        // Makes sure config_ is filled before it is used below, so that the disks are derived from
        // the same lab.json as the rest.
        TRY(config());
        disks_ = TRY(ctx_.disks(*config_));
    }
    return disks_;
}

// Remembers the answers for the life of the View, because a path with links asks about the same
// volume again at each step. The place is part of the key, since the answer depends on where the
// volume lies.
Result<bool> LabFiles::View::isRaw(const std::string& volumeGuid, const VolumePlace& place) {
    for (const RawAnswer& a : raw_)
        if (a.guid == volumeGuid && a.place.image == place.image && a.place.offset == place.offset &&
            a.place.size == place.size)
            return a.raw;
    const bool raw = TRY(isRawVolume(*TRY(config()), volumeGuid, place));
    raw_.push_back({volumeGuid, place, raw});
    return raw;
}

// Maps a path without replacing links in it. With a refusal to fill in, a locked or RAW volume
// ends the mapping with errVolumeRefused; without one the state of the volume is not looked at.
Result<MappedPath> LabFiles::mapDirect(View& view, std::string_view path, Refusal* refusal) {
    const LabConfig& config = *TRY(view.config());
    // The disks are passed as a question, so a path that can be mapped without them does not cost
    // a look at the images.
    MappedPath p = TRY(mapPath(ctx_.dir(), config, path, [&view] { return view.disks(); }));
    // The RAM drive and host paths belong to no volume of the lab and cannot be refused.
    if (refusal == nullptr || p.volumeGuid.empty()) return p;
    // The lock is asked first, so a volume that is both locked and RAW is reported as locked.
    if (ctx_.isLocked(p.volumeGuid)) {
        *refusal = {false, p.volumeGuid};
        return fail(errVolumeRefused());
    }
    if (TRY(view.isRaw(p.volumeGuid, p.place))) {
        *refusal = {true, p.volumeGuid};
        return fail(errVolumeRefused());
    }
    return p;
}

// Maps for callers that want the host path whatever state the volume is in; the null refusal
// switches the volume checks off.
Result<MappedPath> LabFiles::map(std::string_view path) {
    View view(ctx_);
    return map(view, path, nullptr);
}

// The way into the mapping for the operations here. LastLink::Keep leaves a link at the end of the
// path as it is, Follow goes on to its target. Errors other than a refused volume pass through
// unchanged.
Result<MappedPath> LabFiles::resolve(View& view, std::string_view call, std::string_view op, std::string_view path,
                                     LastLink last) {
    Refusal refusal;
    Result<MappedPath> p = last == LastLink::Keep ? map(view, path, &refusal) : follow(view, path, &refusal);
    if (p || !p.error().is(errVolumeRefused())) return p;
    // A locked volume gives plain access denied. A RAW one is logged with the operation's name and
    // gives the error for an unrecognized file system.
    if (!refusal.raw) return fail(accessDenied(call, path));
    logRawRefusal(ctx_, op, path, refusal.volumeGuid);
    return fail(unrecognizedVolume(call, path));
}

// Windows follows links in the folders of a path; the host cannot, since a
// link holds a Windows target text. Each folder that is a link is replaced
// by its target until none is left.
Result<MappedPath> LabFiles::map(View& view, std::string_view path, Refusal* refusal) {
    MappedPath p = TRY(mapDirect(view, path, refusal));
    // A host path has no Windows form, so its folders hold no links to be replaced here.
    if (p.windows.empty()) return p;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        // Mapping saw the links among the folders as it went.
        if (!p.linkFolder) return p;
        const std::string volume = winpath::volumeName(p.windows);
        // The host path is the volume's folder with one element per element
        // of the Windows path, so the folder is found by dropping as many.
        size_t count = 0;
        // Counts the elements behind the volume name and skips empty ones between doubled
        // separators. C:\a\b\c has the tail \a\b\c and three elements.
        const std::string_view tail = std::string_view(p.windows).substr(volume.size());
        for (size_t start = 0; start <= tail.size();) {
            size_t end = tail.find('\\', start);
            if (end == std::string_view::npos) end = tail.size();
            if (end > start) ++count;
            start = end + 1;
        }
        const size_t link = *p.linkFolder;
        // A link in the last place is not a folder on the way. It is left to follow, or to the
        // caller that asked to keep it.
        if (link + 1 >= count) return p;
        std::vector<std::string> elements(count);
        fs::path host = p.host;
        // Walks the host path up from its end, collecting one name per element, until host is the
        // volume's folder.
        for (size_t i = count; i > 0; --i) {
            elements[i - 1] = host.filename().string();
            host = host.parent_path();
        }
        std::string windows = volume + "\\";
        // Walks down again as far as the link, building its host path and its Windows path side by
        // side.
        for (size_t i = 0; i <= link; ++i) {
            host /= elements[i];
            windows = winpath::join({windows, elements[i]});
        }
        std::error_code ec;
        std::string target = fs::read_symlink(host, ec).string();
        if (ec) return fail(fromCode("readlink", windows, ec));
        // A relative target counts from the folder that holds the link, and the elements behind
        // the link are put back on. For C:\a\link\f.txt with link leading to b, next becomes
        // C:\a\b and then C:\a\b\f.txt.
        std::string next = winpath::isAbs(target) ? target : winpath::join({winpath::dir(windows), target});
        for (size_t k = link + 1; k < elements.size(); ++k) next = winpath::join({next, elements[k]});
        // The whole new path is mapped again, as the target may lie on another volume, which then
        // gets its own lock and RAW checks, or lead through further links.
        p = TRY(mapDirect(view, next, refusal));
        if (p.windows.empty()) return p;
    }
    return fail(errorf("%s: The name of the file cannot be resolved by the system. (1921)", path));
}

// Resolves the folders as map does, then replaces the last element while it is a link. A link to
// something missing is no error here: the path of the missing target is returned, and the caller
// decides.
Result<MappedPath> LabFiles::follow(View& view, std::string_view path, Refusal* refusal) {
    MappedPath p = TRY(map(view, path, refusal));
    std::string windows = p.windows.empty() ? std::string(path) : p.windows;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        if (lastTypeOf(p) != fs::file_type::symlink) return p;
        std::error_code ec;
        std::string target = fs::read_symlink(p.host, ec).string();
        if (ec) return fail(fromCode("readlink", windows, ec));
        // A relative target is relative to the link's folder.
        std::string next;
        // Absolute targets, in host or Windows form, stand for themselves. A relative one is
        // joined in the form the current path has.
        if (isHostPath(target) || winpath::isAbs(target))
            next = target;
        else if (p.windows.empty())
            next = (fs::path(p.host).parent_path() / target).string();
        else
            next = winpath::join({winpath::dir(windows), target});
        // Goes through map and not mapDirect, because the folders of the target can be links too.
        p = TRY(map(view, next, refusal));
        windows = p.windows.empty() ? next : p.windows;
    }
    return fail(errorf("%s: The name of the file cannot be resolved by the system. (1921)", path));
}

// Joins the stored bits with what the host knows. The type bits are taken out and set afresh, so a
// stored value cannot contradict the entry. A file with nothing stored has Archive, a folder just
// Directory.
uint32_t LabFiles::attributesOf(const std::string& host, bool isDir, bool isLink) {
    auto stored = ctx_.attributes().get(host);
    const bool dirLike = isDir || (isLink && stored && stored->directoryLink);
    uint32_t a = stored && stored->attributes ? *stored->attributes : (dirLike ? 0u : attr::Archive);
    a &= ~(attr::Directory | attr::ReparsePoint);
    if (isLink) {
        a |= attr::ReparsePoint;
        // The host does not say whether a link was made for a folder; createSymlink stored it.
        if (stored && stored->directoryLink) a |= attr::Directory;
    } else if (isDir) {
        a |= attr::Directory;
    }
    // Normal stands alone by its Windows meaning: it is given when no other bit is set and removed
    // when one is. A stored ReadOnly with Normal comes out as ReadOnly.
    if (a == 0) a = attr::Normal;
    if (a != attr::Normal) a &= ~attr::Normal;
    return a;
}

// Asks the attribute store alone; the host's own permissions play no part. An entry with nothing
// stored is not read-only.
bool LabFiles::isReadOnly(const std::string& host) {
    auto stored = ctx_.attributes().get(host);
    return stored && stored->attributes && (*stored->attributes & attr::ReadOnly);
}

Result<FileInfo> LabFiles::info(const MappedPath& p, std::string_view path) {
    // One look at the host for type, size and time, none where the walk's
    // own look told them: listing a folder asks for every entry in it.
    const std::optional<HostEntry> entry = p.lastEntry ? p.lastEntry : hostLstat(p.host);
    if (!entry) return fail(notExist("GetFileAttributesEx", path));
    FileInfo fi;
    // The Windows path gives the name where there is one, the host path otherwise.
    fi.name = p.windows.empty() ? fs::path(p.host).filename().string() : winpath::base(p.windows);
    const bool link = entry->type == fs::file_type::symlink;
    const bool dir = entry->type == fs::file_type::directory;
    auto stored = ctx_.attributes().get(p.host);
    if (link)
        fi.kind = stored && stored->directoryLink ? FileKind::SymlinkToDirectory : FileKind::SymlinkToFile;
    else if (dir)
        fi.kind = FileKind::Directory;
    else if (entry->type == fs::file_type::regular)
        fi.kind = FileKind::File;
    else
        fi.kind = FileKind::Other;
    // Sizes are given for regular files; folders, links and other kinds keep the default.
    if (fi.kind == FileKind::File) fi.size = entry->size;
    fi.attributes = attributesOf(p.host, dir, link);
    // A link gets the zero time rather than the host's. The creation time repeats the modification
    // time, and the access time comes from the store when setTimes put one there.
    fi.modified = link ? FileTime{} : std::chrono::time_point_cast<FileTime::duration>(entry->modified);
    fi.created = fi.modified;
    fi.accessed =
        stored && stored->accessedNs
            ? FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(*stored->accessedNs)))
            : fi.modified;
    return fi;
}

// Describes the target of a link, but under the name that was asked for. The second resolve
// happens for links alone, as without one both would give the same path.
Result<FileInfo> LabFiles::stat(std::string_view path) {
    View view(ctx_);
    MappedPath own = TRY(resolve(view, "GetFileAttributesEx", "stat", path, LastLink::Keep));
    const bool link = lastTypeOf(own) == fs::file_type::symlink;
    FileInfo fi = TRY(info(link ? TRY(resolve(view, "GetFileAttributesEx", "stat", path, LastLink::Follow)) : own, path));
    fi.name = own.windows.empty() ? fs::path(own.host).filename().string() : winpath::base(own.windows);
    return fi;
}

// Describes the last element itself, so a link is reported as a link. Links among the folders are
// still followed.
Result<FileInfo> LabFiles::lstat(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "GetFileAttributesEx", "stat", path, LastLink::Keep));
    return info(p, path);
}

// Follows a link to a folder and describes the entries in it as lstat would, links as links.
Result<std::vector<FileInfo>> LabFiles::listDirectory(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "FindFirstFile", "list", path, LastLink::Follow));
    std::error_code ec;
    if (!fs::is_directory(p.host, ec)) {
        // Keeps a missing path apart from one that names a file, which gets error 267.
        if (!fs::exists(p.host, ec)) return fail(notExist("FindFirstFile", path));
        return fail(errorf("FindFirstFile %s: The directory name is invalid. (267)", path));
    }
    std::vector<FileInfo> out;
    for (fs::directory_iterator it(p.host, ec), stop; !ec && it != stop; it.increment(ec)) {
        // Entries inherit the volume and the place of the folder, so they need no mapping of their
        // own. For a folder given as a host path the Windows path stays empty.
        MappedPath child{it->path().string(),
                         p.windows.empty() ? "" : winpath::join({p.windows, it->path().filename().string()}),
                         p.volumeGuid, p.place};
        out.push_back(TRY(info(child, child.windows.empty() ? child.host : child.windows)));
    }
    // An error ends the loop just as the end of the folder does, so it must be looked at here;
    // otherwise a broken listing would pass for a short one.
    if (ec) return fail(fromCode("FindNextFile", path, ec));
    // NTFS lists names in upper-case order.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Upper case matters for the characters between the two alphabets. aZ comes before a_b, since
    // Z sorts before the underscore, while lower-case keys would turn them round.
    std::sort(out.begin(), out.end(),
              [&](const FileInfo& a, const FileInfo& b) { return upper(a.name) < upper(b.name); });
    return out;
}

// Reads the whole file in one go. The volume is checked once, while resolving, and not during the
// read.
Result<std::string> LabFiles::readFile(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "CreateFile", "read", path, LastLink::Follow));
    TRY(checkOpenable(p, path));
    return readHostFile(p.host);
}

// The handle gets a watch on the volume the path led to, with the path as the caller gave it, so
// later reads can notice a change of that volume.
Result<std::unique_ptr<platform::ReadableFile>> LabFiles::openRead(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "CreateFile", "open", path, LastLink::Follow));
    TRY(checkOpenable(p, path));
    HostFile f = TRY(HostFile::open(p.host, HostOpen::Read));
    return std::unique_ptr<platform::ReadableFile>(
        std::make_unique<LabReadable>(std::move(f), VolumeWatch(ctx_, std::string(path), p.volumeGuid, p.place)));
}

// Works out what is there, refuses what Windows would refuse, collects usage and faults for the
// handle, and then creates or empties the host file inside the power-loss model's call. Refusals
// come before the host file is touched.
Result<std::unique_ptr<platform::WritableFile>> LabFiles::create(std::string_view path, platform::CreateMode mode) {
    View view(ctx_);
    MappedPath link = TRY(resolve(view, "CreateFile", "create", path, LastLink::Keep));
    std::error_code ec;
    const bool present = lastTypeOf(link) != fs::file_type::not_found;
    // Tests the entry itself, so an exclusive create fails on a link even when its target is
    // missing.
    if (mode == platform::CreateMode::Exclusive && present) return fail(alreadyExists("CreateFile", path));
    // A link that is there is followed, so its target is what gets written or made. A new name has
    // nothing to follow.
    MappedPath p = present ? TRY(resolve(view, "CreateFile", "create", path, LastLink::Follow)) : link;
    if (present && fs::is_directory(p.host, ec)) return fail(accessDenied("CreateFile", path));
    if (!parentIsFolder(p))
        return fail(Error::wrapping(format("CreateFile %s: The system cannot find the path specified. (3)", path),
                                    {platform::errNotExist()}));
    // The attribute belongs to the file the link led to. The existence test comes first because
    // that target may be missing.
    if (present && fs::exists(p.host, ec) && isReadOnly(p.host)) return fail(accessDenied("CreateFile", path));
    const LabConfig& config = *TRY(view.config());
    WritableSetup setup;
    setup.path = std::string(path);
    setup.host = p.host;
    setup.volumeGuid = p.volumeGuid;
    setup.place = p.place;
    if (!p.volumeGuid.empty()) {
        if (auto capacity = TRY(capacityOf(view, p.volumeGuid))) {
            // Must come before perform: usageOf may scan the folder, and the scan has to see the
            // old content that countChange then takes off.
            setup.usage = usageOf(p.volumeGuid, config);
            setup.capacity = *capacity;
        }
    }
    std::optional<uint64_t> opens;
    // The first matching fault of each kind is copied into the setup. The handle keeps these
    // copies, so later edits of lab.json do not change the faults of a file already open.
    for (const FaultConfig& f : config.faults) {
        if (!pathMatches(f, path)) continue;
        if (f.kind == "fileWrite" && !setup.writeFault) {
            // Counted at most once per create, however many fileWrite faults match. With
            // afterWrites 2, the first two such opens are left alone and the third gets the fault.
            if (!opens) {
                std::lock_guard lock(usageMu_);
                opens = ++faultedOpens_;
            }
            // With afterWrites the volume "fills" only after the first K such files.
            if (!f.afterWrites || *opens > *f.afterWrites) setup.writeFault = f;
        }
        if (f.kind == "fileFlush" && !setup.flushFault) setup.flushFault = f;
        if (f.kind == "fileChange" && !setup.changeFault) setup.changeFault = f;
    }
    // Must be read before perform, which empties the file.
    const uint64_t oldSize = present && fs::is_regular_file(p.host, ec) ? fs::file_size(p.host, ec) : 0;
    std::optional<HostFile> opened;
    // Runs inside the power-loss model's create below and leaves the open file in opened, which
    // the last statement takes.
    auto perform = [&]() -> Status {
        auto f = HostFile::open(
            p.host, mode == platform::CreateMode::Exclusive ? HostOpen::CreateExclusive : HostOpen::CreateTruncate);
        if (!f) return fail(errorf("CreateFile %s: %w", path, f.error()));
        opened = std::move(*f);
        // Emptying the file gave its bytes back to the volume. The handle's writes then count the
        // new content as it arrives.
        if (oldSize) countChange(p, -static_cast<int64_t>(oldSize));
        // A new file must not inherit what the store still holds for an earlier one at the same
        // host path.
        if (!present) TRY(ctx_.attributes().erase(p.host));
        ctx_.event("file.create", {{"path", std::string(path)}});
        return ok();
    };
    // Files on the lab's volumes take part in power loss; the RAM drive and
    // host paths do not.
    if (!p.volumeGuid.empty()) ctx_.power().arm(config);
    TRY(ctx_.power().create({p.host, p.volumeGuid, path}, perform));
    // Taken after the create succeeded, so a failed one leaves no open ticket. The handle gives it
    // back in its destructor.
    if (!p.volumeGuid.empty()) setup.powerTicket = ctx_.power().openFile(p.host, p.volumeGuid);
    return std::unique_ptr<platform::WritableFile>(
        std::make_unique<LabWritable>(std::move(*opened), ctx_, std::move(setup)));
}

// Makes missing parents too. A folder that is already there is a success and is not logged.
Status LabFiles::createDirectories(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "CreateDirectory", "create", path, LastLink::Keep));
    std::error_code ec;
    if (fs::is_directory(p.host, ec)) return ok();
    fs::create_directories(p.host, ec);
    if (ec) return fail(fromCode("CreateDirectory", path, ec));
    ctx_.event("dir.create", {{"path", std::string(path)}});
    return ok();
}

// Makes one folder, and unlike createDirectories fails when the name is taken or the parent is
// missing.
Status LabFiles::createDirectory(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "CreateDirectory", "create", path, LastLink::Keep));
    std::error_code ec;
    if (lastTypeOf(p) != fs::file_type::not_found) return fail(alreadyExists("CreateDirectory", path));
    if (!parentIsFolder(p))
        return fail(Error::wrapping(format("CreateDirectory %s: The system cannot find the path specified. (3)", path),
                                    {platform::errNotExist()}));
    fs::create_directory(p.host, ec);
    if (ec) return fail(fromCode("CreateDirectory", path, ec));
    // Clears attributes left from an earlier entry at this host path.
    TRY(ctx_.attributes().erase(p.host));
    ctx_.event("dir.create", {{"path", std::string(path)}});
    return ok();
}

Status LabFiles::remove(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "DeleteFile", "remove", path, LastLink::Keep));
    std::error_code ec;
    // Looks at the entry without following it, so removing a link leaves its target alone.
    fs::file_status st = fs::symlink_status(p.host, ec);
    if (!fs::exists(st)) return fail(notExist("DeleteFile", path));
    // ReadOnly protects files and links here. On a folder it does not prevent removal.
    if (!fs::is_directory(st) && isReadOnly(p.host)) return fail(accessDenied("DeleteFile", path));
    // Must be read before the file is gone; it is what the volume gets back.
    const uint64_t size = fs::is_regular_file(st) ? fs::file_size(p.host, ec) : 0;
    return ctx_.power().remove({p.host, p.volumeGuid, path}, [&]() -> Status {
        // Removes one entry and not a tree, so a folder that still holds something fails with
        // error 145.
        fs::remove(p.host, ec);
        if (ec) return fail(fromCode(fs::is_directory(st) ? "RemoveDirectory" : "DeleteFile", path, ec));
        countChange(p, -static_cast<int64_t>(size));
        TRY(ctx_.attributes().erase(p.host));
        ctx_.event("file.remove", {{"path", std::string(path)}});
        return ok();
    });
}

// Moves a file or folder and replaces a file at the target. Links at the end of both paths are
// kept, so the link itself is moved or replaced.
Status LabFiles::renameReplace(std::string_view from, std::string_view to) {
    View view(ctx_);
    MappedPath a = TRY(resolve(view, "MoveFileEx", "rename", from, LastLink::Keep));
    MappedPath b = TRY(resolve(view, "MoveFileEx", "rename", to, LastLink::Keep));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(a.host, ec))) return fail(notExist("MoveFileEx", from));
    fs::file_status tst = fs::symlink_status(b.host, ec);
    // An existing folder is not replaced, nor is a read-only file. A target that is not there
    // passes.
    if (fs::exists(tst) && (fs::is_directory(tst) || isReadOnly(b.host))) return fail(accessDenied("MoveFileEx", to));
    // Both sizes are read before the rename; after it the old target is gone and the source path
    // is empty.
    const uint64_t replaced = fs::is_regular_file(tst) ? fs::file_size(b.host, ec) : 0;
    const uint64_t moved = fs::is_regular_file(fs::symlink_status(a.host, ec)) ? fs::file_size(a.host, ec) : 0;
    return ctx_.power().rename({a.host, a.volumeGuid, from}, {b.host, b.volumeGuid, to}, [&]() -> Status {
        fs::rename(a.host, b.host, ec);
        if (ec) return fail(fromCode("MoveFileEx", from, ec));
        // Within one volume just the replaced bytes go: 100 bytes moved over 40 lower the use by
        // 40. Across volumes the source loses 100 and the target gains 60.
        countChange(b, -static_cast<int64_t>(replaced));
        if (a.volumeGuid != b.volumeGuid) {
            countChange(a, -static_cast<int64_t>(moved));
            countChange(b, static_cast<int64_t>(moved));
        }
        // The store is keyed by host path, so the attributes have to move along with the file.
        TRY(ctx_.attributes().rename(a.host, b.host));
        ctx_.event("file.rename", {{"from", std::string(from)}, {"to", std::string(to)}});
        return ok();
    });
}

// Sets the bits on the last element itself, so a link keeps its own apart from its target's.
Status LabFiles::setAttributes(std::string_view path, uint32_t attributes) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "SetFileAttributes", "attributes", path, LastLink::Keep));
    std::error_code ec;
    if (lastTypeOf(p) == fs::file_type::not_found) return fail(notExist("SetFileAttributes", path));
    // Starts from what is stored, so that the access time and the folder mark of a link survive
    // the change.
    StoredAttributes a = ctx_.attributes().get(p.host).value_or(StoredAttributes{});
    // The type bits are not the caller's to set; attributesOf derives them from the entry.
    a.attributes = attributes & ~(attr::Directory | attr::ReparsePoint);
    TRY(ctx_.attributes().put(p.host, a));
    ctx_.event("file.attributes", {{"path", std::string(path)}, {"attributes", uint64_t{attributes}}});
    return ok();
}

// Follows a link and sets the times of its target. A time that is not given stays as it is.
Status LabFiles::setTimes(std::string_view path, std::optional<FileTime> accessed, std::optional<FileTime> modified) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "SetFileTime", "times", path, LastLink::Follow));
    std::error_code ec;
    if (lastTypeOf(p) == fs::file_type::not_found) return fail(notExist("SetFileTime", path));
    if (modified) {
        // The modification time is set on the host file itself, where info reads it back.
        fs::last_write_time(p.host, fromSys(*modified), ec);
        if (ec) return fail(fromCode("SetFileTime", path, ec));
    }
    if (accessed) {
        // The access time goes to the store, in nanoseconds, where info looks for it. The other
        // stored values are kept.
        StoredAttributes a = ctx_.attributes().get(p.host).value_or(StoredAttributes{});
        a.accessedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(accessed->time_since_epoch()).count();
        TRY(ctx_.attributes().put(p.host, a));
    }
    return ok();
}

Status LabFiles::createSymlink(std::string_view link, std::string_view target, bool directory) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "CreateSymbolicLink", "link", link, LastLink::Keep));
    std::error_code ec;
    // A link that is there counts as taken, even when its target is missing.
    if (lastTypeOf(p) != fs::file_type::not_found) return fail(alreadyExists("CreateSymbolicLink", link));
    if (!parentIsFolder(p))
        return fail(
            Error::wrapping(format("CreateSymbolicLink %s: The system cannot find the path specified. (3)", link),
                            {platform::errNotExist()}));
    // The host link holds the Windows target text as it is.
    fs::create_symlink(fs::path(std::string(target)), p.host, ec);
    if (ec) return fail(fromCode("CreateSymbolicLink", link, ec));
    // Starts from empty values, so nothing stored for an earlier entry carries over. The folder
    // mark must be kept here, since info and attributesOf need it to tell the two kinds of link
    // apart.
    StoredAttributes a;
    a.directoryLink = directory;
    TRY(ctx_.attributes().put(p.host, a));
    ctx_.event("symlink.create",
               {{"path", std::string(link)}, {"target", std::string(target)}, {"directory", directory}});
    return ok();
}

Result<std::string> LabFiles::readSymlink(std::string_view link) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "readlink", "link", link, LastLink::Keep));
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p.host, ec);
    if (!fs::exists(st)) return fail(notExist("readlink", link));
    // Something is there but is not a link, which Windows reports differently from a missing name.
    if (!fs::is_symlink(st))
        return fail(errorf("readlink %s: The file or directory is not a reparse point. (4390)", link));
    // Gives the stored text as it is: a relative target stays relative and is not checked for
    // existence.
    std::string target = fs::read_symlink(p.host, ec).string();
    if (ec) return fail(fromCode("readlink", link, ec));
    return target;
}

Result<uint64_t> LabFiles::freeSpace(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "GetDiskFreeSpaceEx", "freeSpace", path, LastLink::Follow));
    std::error_code ec;
    if (!fs::exists(p.host, ec)) return fail(notExist("GetDiskFreeSpaceEx", path));
    if (!p.volumeGuid.empty()) {
        // A volume with a known capacity answers from the counted use. Without one the host's free
        // space below is the answer.
        if (auto capacity = TRY(capacityOf(view, p.volumeGuid))) {
            auto usage = usageOf(p.volumeGuid, *TRY(view.config()));
            std::lock_guard lock(usage->mu);
            // Gives 0 instead of wrapping when the use has reached or passed the capacity. A
            // capacity of 700 with 250 used leaves 450.
            return usage->used >= *capacity ? 0 : *capacity - usage->used;
        }
    }
    // The RAM drive and host paths have what the host has.
    fs::space_info space = fs::space(p.host, ec);
    if (ec) return fail(fromCode("GetDiskFreeSpaceEx", path, ec));
    return static_cast<uint64_t>(space.available);
}

// Syncs the host folder behind a volume. The volumeFlush fault is asked before the host, and the
// power-loss model is told after the sync succeeded.
Status LabFiles::flushVolume(std::string_view path) {
    View view(ctx_);
    MappedPath p = TRY(resolve(view, "FlushFileBuffers", "flushVolume", path, LastLink::Follow));
    const LabConfig& config = *TRY(view.config());
    const VolumeConfig* volume = nullptr;
    for (const VolumeConfig& v : config.volumes)
        if (!p.volumeGuid.empty() && v.guid == p.volumeGuid) volume = &v;
    // Messages and events name the volume by its device path, so they read the same whichever path
    // led to it.
    const std::string device = volume ? "\\\\?\\Volume{" + volume->guid + "}" : std::string(path);
    auto matches = [&](const FaultConfig& f) {
        if (f.volume.empty()) return true;
        // A fault that names a volume cannot match the RAM drive or a host path.
        if (!volume) return false;
        std::string want = normalizeGuid(f.volume);
        if (want.size() <= 2 && !volume->driveLetter.empty())
            return std::toupper(static_cast<unsigned char>(want[0])) == volume->driveLetter[0];
        if (want.starts_with("\\\\?\\volume{")) want = normalizeGuid(want.substr(10));
        return want == volume->guid;
    };
    uint64_t count = 0;
    {
        std::lock_guard lock(usageMu_);
        // Counts the flushes of this machine that get here, whatever volume they are for and
        // whether or not they then fail. A fault with afterWrites 1 lets the first pass and can
        // fire from the second.
        count = ++volumeFlushes_;
    }
    if (const FaultConfig* f = findFault(config, "volumeFlush", [&](const FaultConfig& f) {
            return matches(f) && (!f.afterWrites || count > *f.afterWrites);
        }))
        return fail(faultError(*f, ioDeviceError("FlushFileBuffers", device).text()));
    std::string folder = p.host;
    if (volume) {
        // The whole folder of the volume is synced, not just the path given. A relative folder in
        // lab.json counts from the lab's own folder.
        fs::path v(volume->folder);
        folder = (v.is_absolute() ? v : fs::path(ctx_.dir()) / v).string();
    } else if (std::error_code ec; !fs::is_directory(folder, ec)) {
        // A file on the RAM drive or the host: the file system that holds it.
        folder = fs::path(folder).parent_path().string();
    }
    TRY(syncHostFolder(folder));
    ctx_.power().volumeFlushed(p.volumeGuid);
    ctx_.event("volume.flush", {{"volume", device}});
    return ok();
}

// Gives the bytes the files in the volume's folder may take: the partition's size less the
// configured usedBytes, or 0 if that is more. A partition of 1000 with usedBytes 300 gives 700. No
// value means that space is not counted, because the volume is not configured or no GPT holds its
// partition.
Result<std::optional<uint64_t>> LabFiles::capacityOf(View& view, const std::string& volumeGuid) {
    for (const VolumeConfig& v : TRY(view.config())->volumes) {
        if (v.guid != volumeGuid) continue;
        // The disks as last read: every file create asks, and the GPTs change
        // only when an image or lab.json does.
        const std::string partition = normalizeGuid(v.partitionGuid);
        // Comes from the View, so the sizes belong to the same lab.json as the volume entry.
        const auto disks = TRY(view.disks());
        for (const DiskView& d : *disks)
            for (const PartitionView& p : d.partitions)
                if (p.guid == partition)
                    return std::optional<uint64_t>(p.size > v.usedBytes ? p.size - v.usedBytes : 0);
        return std::optional<uint64_t>();
    }
    return std::optional<uint64_t>();
}

// The first request for a volume adds up its folder; later ones share the same counter, which
// handles and countChange keep current. The scan runs under usageMu_, so a second thread waits for
// the sum instead of seeing an unfinished counter.
std::shared_ptr<LabFiles::VolumeUsage> LabFiles::usageOf(const std::string& volumeGuid, const LabConfig& config) {
    std::lock_guard lock(usageMu_);
    auto& slot = usage_[volumeGuid];
    if (!slot) {
        slot = std::make_shared<VolumeUsage>();
        for (const VolumeConfig& v : config.volumes)
            if (v.guid == volumeGuid) {
                fs::path folder(v.folder);
                slot->used = folderBytes((folder.is_absolute() ? folder : fs::path(ctx_.dir()) / folder).string());
            }
    }
    return slot;
}

// Bytes that arrived in a volume's folder (negative: left it), when its
// usage is being followed.
void LabFiles::countChange(const MappedPath& p, int64_t bytes) {
    // A host path or the RAM drive has no usage to change.
    if (p.volumeGuid.empty() || bytes == 0) return;
    std::shared_ptr<VolumeUsage> usage;
    {
        std::lock_guard lock(usageMu_);
        auto it = usage_.find(p.volumeGuid);
        // Not followed yet, so there is nothing to correct: usageOf will count the folder as it
        // then stands.
        if (it == usage_.end()) return;
        usage = it->second;
    }
    // The map's lock is released by now, so the two are not held together here. The shared pointer
    // keeps the counter alive.
    std::lock_guard lock(usage->mu);
    if (bytes > 0)
        usage->used += static_cast<uint64_t>(bytes);
    else
        usage->used -= std::min(usage->used, static_cast<uint64_t>(-bytes));
}

// Falls back to a folder on the RAM drive when lab.json names none, and creates the folder, so the
// path returned is there to be used.
Result<std::string> LabFiles::tempDirectory() {
    LabConfig config = TRY(ctx_.config());
    std::string temp = config.machine.tempFolder.empty() ? "X:\\Windows\\TEMP" : config.machine.tempFolder;
    TRY(createDirectories(temp));
    return temp;
}

}  // namespace orlix::lab
