/*
 * Gives access to host files through an unbuffered stream per HostFile, with helpers for whole
 * files, file stamps and appending. Outside Windows, positioned calls bypass the stream and only
 * note where it should stand, in position_ and pending_; settle() makes that seek before the next
 * sequential read or write. Failed system calls come back as an Error naming the call, the path
 * and the system's message. HostAppender, outside Windows, keeps its descriptor between appends
 * and opens the path again once the file has been deleted.
 */
#include "internal/platform/lab/host_io.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "internal/base/format.h"

namespace orlix::lab {

namespace {

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

// Both calls take 64-bit offsets; plain fseek takes a long, which has 32 bits on Windows.
int seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET);
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

#ifdef _WIN32
int seekEnd(std::FILE* f) { return _fseeki64(f, 0, SEEK_END); }
#endif

long long tell(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

int truncateDescriptor(int fd, uint64_t size) {
#ifdef _WIN32
    return _chsize_s(fd, static_cast<long long>(size));
#else
    return ::ftruncate(fd, static_cast<off_t>(size));
#endif
}

// The code is a parameter so that callers can save errno before a cleanup call changes it.
Error ioError(std::string_view call, const std::string& path, int code) {
    return errorf("%s %s: %s", call, path, systemMessage(code));
}

}  // namespace

std::string systemMessage(int code) { return std::generic_category().message(code); }

// The span borrows the string's bytes, so the text must outlive it.
std::span<const std::byte> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Read and ReadWrite need an existing file, CreateExclusive fails on one, CreateTruncate empties
// it, and Append creates it when missing.
Result<HostFile> HostFile::open(const std::string& path, HostOpen mode) {
#ifdef _WIN32
    int flags = O_BINARY;
    const char* fmode = "rb";
    switch (mode) {
        case HostOpen::Read: flags |= O_RDONLY; break;
        case HostOpen::ReadWrite:
            flags |= O_RDWR;
            fmode = "r+b";
            break;
        case HostOpen::CreateExclusive:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            fmode = "w+b";
            break;
        case HostOpen::CreateTruncate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            fmode = "w+b";
            break;
        case HostOpen::Append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            fmode = "ab";
            break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return fail(ioError("open", path, errno));
    std::FILE* f = ::fdopen(fd, fmode);
    if (f == nullptr) {
        int code = errno;
        ::close(fd);
        return fail(ioError("open", path, code));
    }
#else
    // The same open flags as open(2) with these modes would take ("x":
    // O_EXCL), in one call where fdopen asks the descriptor's flags again.
    const char* fmode = "rb";
    switch (mode) {
        case HostOpen::Read: break;
        case HostOpen::ReadWrite: fmode = "r+b"; break;
        case HostOpen::CreateExclusive: fmode = "w+bx"; break;
        case HostOpen::CreateTruncate: fmode = "w+b"; break;
        case HostOpen::Append: fmode = "ab"; break;
    }
    std::FILE* f = std::fopen(path.c_str(), fmode);
    if (f == nullptr) return fail(ioError("open", path, errno));
#endif
    // Unbuffered: a write must be visible at once to every other handle on
    // the file, as writes to a device are, and a read must never see stale
    // buffered bytes.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // An append handle starts with no known position, since its writes land at the file's end; the
    // other modes start at 0.
    HostFile file(f, path, mode == HostOpen::Append ? std::nullopt : std::optional<uint64_t>(0));
    file.append_ = mode == HostOpen::Append;
    return file;
}

HostFile::HostFile(HostFile&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      position_(other.position_),
      pending_(other.pending_),
      append_(other.append_) {
    // One object owns the stream: with file_ null, the moved-from object's destructor closes
    // nothing.
    other.file_ = nullptr;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        // The stream held so far would leak if it were not closed here. Its result is dropped, as
        // in the destructor, so call close() first where a failed close matters.
        if (file_) std::fclose(file_);
        file_ = other.file_;
        path_ = std::move(other.path_);
        position_ = other.position_;
        pending_ = other.pending_;
        append_ = other.append_;
        other.file_ = nullptr;
    }
    return *this;
}

HostFile::~HostFile() {
    if (file_) std::fclose(file_);
}

// Brings the stream to position_ if a positioned call left that pending, then forgets position_,
// because the sequential call that follows moves the stream without updating it. A pending seek
// always has a position_ value. For example, readAt of 512 bytes at 4096 notes 4608, and the next
// read() seeks there first.
Status HostFile::settle() {
    if (pending_ && seekTo(file_, *position_) != 0) return fail(ioError("seek", path_, errno));
    pending_ = false;
    position_.reset();
    return ok();
}

// Leaves the position at the end of the file, so a write() after it extends the file. length()
// gives the same number without moving anything.
Result<uint64_t> HostFile::size() {
#ifdef _WIN32
    TRY(settle());
    if (seekEnd(file_) != 0) return fail(ioError("seek", path_, errno));
    long long end = tell(file_);
    if (end < 0) return fail(ioError("seek", path_, errno));
    return static_cast<uint64_t>(end);
#else
    // Where a seek to the end would leave the stream, asked in one call; the
    // descriptor goes there when something next uses the position.
    const uint64_t end = TRY(length());
    position_ = end;
    pending_ = true;
    return end;
#endif
}

// Fills the buffer unless the file ends first, so a short count means the end of the file. The
// next sequential call continues after the bytes read here.
Result<size_t> HostFile::readAt(std::span<std::byte> buffer, uint64_t offset) {
#ifdef _WIN32
    TRY(settle());
    if (seekTo(file_, offset) != 0) return fail(ioError("seek", path_, errno));
    return read(buffer);
#else
    // Positioned calls where a seek and a read took two; the stream's
    // position is then the end of what was read, as after those two.
    size_t done = 0;
    // pread may return less than was asked, so the loop goes on at offset + done. A failure
    // partway returns the error without the count and leaves position_ as it was.
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fileno(file_), buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ioError("read", path_, errno));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    position_ = offset + done;
    pending_ = true;
    return done;
#endif
}

Result<size_t> HostFile::read(std::span<std::byte> buffer) {
    TRY(settle());
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file_);
    // A short count is an error only if the stream says so; otherwise the file ended.
    if (n < buffer.size() && std::ferror(file_)) {
        int code = errno;
        // The error flag would stay set and make a later short read at the end of the file look
        // like a failure. errno is saved first, for the message.
        std::clearerr(file_);
        return fail(ioError("read", path_, code));
    }
    return n;
}

// Asks the descriptor, so neither the position nor a pending seek is touched.
Result<uint64_t> HostFile::length() {
#ifdef _WIN32
    struct _stat64 st{};
    if (::_fstat64(fileno(file_), &st) != 0) return fail(ioError("stat", path_, errno));
#else
    struct stat st{};
    if (::fstat(fileno(file_), &st) != 0) return fail(ioError("stat", path_, errno));
#endif
    return static_cast<uint64_t>(st.st_size);
}

// An empty optional means the system cannot copy between these files directly and nothing was
// copied, so the caller can read and write instead. A count below length means the source ended
// first, and 0 that it was already at its end.
Result<std::optional<size_t>> HostFile::copyFrom(HostFile& source, size_t length) {
#ifdef _WIN32
    (void)source;
    (void)length;
    return std::optional<size_t>();
#else
    // Both streams are unbuffered, so their positions are the descriptors'
    // unless a copy before this one left them pending.
    if (!source.position_) {
        // Without a noted position nothing is pending, so the stream itself stands at the right
        // place and can be asked.
        const long long at = tell(source.file_);
        if (at < 0) return fail(ioError("seek", source.path_, errno));
        source.position_ = static_cast<uint64_t>(at);
    }
    if (!position_) {
        const long long at = tell(file_);
        if (at < 0) return fail(ioError("seek", path_, errno));
        position_ = static_cast<uint64_t>(at);
    }
    // The call advances these two offsets and leaves the descriptors' own alone, which is why both
    // files need a pending seek afterwards. With 200 bytes left from 100 and a length of 300, the
    // first call moves in to 300, the second returns 0, and done is 200.
    off64_t in = static_cast<off64_t>(*source.position_), out = static_cast<off64_t>(*position_);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::copy_file_range(fileno(source.file_), &in, fileno(file_), &out, length - done, 0);
        if (n < 0) {
            const int code = errno;
            // Before the first byte these codes are taken as "not supported here", such as an old
            // kernel, different file systems, or a target opened to append (EBADF). After some
            // bytes they are real errors, because the empty result promises that nothing was
            // copied.
            if (done == 0 && (code == ENOSYS || code == EXDEV || code == EINVAL || code == EOPNOTSUPP ||
                              code == EBADF || code == ETXTBSY))
                return std::optional<size_t>();
            return fail(ioError("copy_file_range", path_, code));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done > 0) {
        source.position_ = static_cast<uint64_t>(in);
        position_ = static_cast<uint64_t>(out);
        source.pending_ = pending_ = true;
    }
    return std::optional<size_t>(done);
#endif
}

// Writes all of the data or fails; a failure may leave the first part of it in the file.
Status HostFile::writeAt(std::span<const std::byte> data, uint64_t offset) {
#ifndef _WIN32
    // As readAt; a file opened to append takes every write at its end.
    if (!append_) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::pwrite(fileno(file_), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 sets no errno, so EIO is reported; going on would repeat the same call
            // without progress.
            if (n <= 0) return fail(ioError("write", path_, n < 0 ? errno : EIO));
            done += static_cast<size_t>(n);
        }
        position_ = offset + done;
        pending_ = true;
        return ok();
    }
#endif
    // Windows and append handles go through the stream. For an append handle the seek does not
    // decide where the bytes land.
    TRY(settle());
    if (seekTo(file_, offset) != 0) return fail(ioError("seek", path_, errno));
    return write(data);
}

Status HostFile::write(std::span<const std::byte> data) {
    TRY(settle());
    // An empty write has still settled a pending seek, but skips fwrite.
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
        int code = errno;
        std::clearerr(file_);
        return fail(ioError("write", path_, code));
    }
    return ok();
}

Status HostFile::sync() {
    if (std::fflush(file_) != 0) return fail(ioError("flush", path_, errno));
    return ok();
}

// Shortens the file or extends it with zeros. The position stays: after a cut to 100 bytes with
// the position at 500, read() returns 0 bytes.
Status HostFile::truncate(uint64_t size) {
    if (std::fflush(file_) != 0) return fail(ioError("flush", path_, errno));
    if (truncateDescriptor(fileno(file_), size) != 0) return fail(ioError("truncate", path_, errno));
    return ok();
}

Status HostFile::close() {
    if (!file_) return ok();
    std::FILE* f = file_;
    // Cleared before fclose, which gives up the stream even when it fails, so the destructor
    // cannot close it twice. A second close() returns ok.
    file_ = nullptr;
    if (std::fclose(f) != 0) return fail(ioError("close", path_, errno));
    return ok();
}

// Reads until a read returns 0 instead of asking for the size first, so a file that grows
// meanwhile is not cut at its old length.
Result<std::string> readHostFile(const std::string& path) {
    HostFile f = TRY(HostFile::open(path, HostOpen::Read));
    std::string out;
    std::byte buf[65536];
    for (;;) {
        size_t n = TRY(f.read(buf));
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(buf), n);
    }
    return out;
}

// The text goes to a neighbouring file that then replaces path in one step, so a failure before
// the rename leaves the old contents in place. The temporary name is fixed, so a path takes one
// writer at a time.
Status writeHostFileAtomic(const std::string& path, std::string_view text) {
    std::string tmp = path + ".tmp";
    {
        HostFile f = TRY(HostFile::open(tmp, HostOpen::CreateTruncate));
        TRY(f.write(asBytes(text)));
        // Closed before the rename, so a failure to close is seen while path still has its old
        // contents.
        TRY(f.close());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(errorf("rename %s: %s", tmp, ec.message()));
    return ok();
}

// A missing path, a path that is no folder and a failed lookup all come back as ENOENT.
Status syncHostFolder(const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return fail(ioError("sync", folder, ENOENT));
    return ok();
}

#ifdef _WIN32
// symlink_status does not follow links, so a link whose target is gone is still found.
std::optional<HostEntry> hostLstat(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    HostEntry e;
    e.type = st.type();
    if (e.type == fs::file_type::regular) e.size = static_cast<uint64_t>(fs::file_size(path, ec));
    // last_write_time would follow the link and give the target's time, so a link's modified is
    // not set.
    if (e.type != fs::file_type::symlink) {
        const fs::file_time_type t = fs::last_write_time(path, ec);
        if (!ec)
            e.modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(t));
    }
    return e;
}

// Follows links. The time counts from the file clock's epoch, so compare it only with other stamps
// or hostFileClockNowNs().
std::optional<HostStamp> hostStamp(const std::string& path) {
    std::error_code timeError, sizeError;
    const auto time = std::filesystem::last_write_time(path, timeError);
    const auto size = std::filesystem::file_size(path, sizeError);
    if (timeError || sizeError) return std::nullopt;
    return HostStamp{std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count(),
                     static_cast<uint64_t>(size)};
}

// Uses the clock and unit of hostStamp, so the two can be compared directly.
int64_t hostFileClockNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::filesystem::file_time_type::clock::now().time_since_epoch())
        .count();
}
#else
// lstat describes a link itself, not its target. Any failure, not just a missing file, gives no
// entry.
std::optional<HostEntry> hostLstat(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return hostEntryOf(st);
}

HostEntry hostEntryOf(const struct ::stat& st) {
    namespace fs = std::filesystem;
    HostEntry e;
    if (S_ISREG(st.st_mode))
        e.type = fs::file_type::regular;
    else if (S_ISDIR(st.st_mode))
        e.type = fs::file_type::directory;
    else if (S_ISLNK(st.st_mode))
        e.type = fs::file_type::symlink;
    else if (S_ISFIFO(st.st_mode))
        e.type = fs::file_type::fifo;
    else if (S_ISSOCK(st.st_mode))
        e.type = fs::file_type::socket;
    else if (S_ISBLK(st.st_mode))
        e.type = fs::file_type::block;
    else if (S_ISCHR(st.st_mode))
        e.type = fs::file_type::character;
    else
        e.type = fs::file_type::unknown;
    // For a link, st_size is the length of the target's path, so only regular files have their
    // size taken.
    if (e.type == fs::file_type::regular) e.size = static_cast<uint64_t>(st.st_size);
    e.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return e;
}

// Follows links, and gives no stamp for folders, devices or anything else that is not a regular
// file.
std::optional<HostStamp> hostStamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
    return HostStamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<uint64_t>(st.st_size)};
}

// CLOCK_REALTIME counts from the same epoch as st_mtim, so this compares with a stamp's time.
int64_t hostFileClockNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
#endif

// Opens the path on each call, so a file removed in between is created again. A failed close is
// returned too.
Status appendHostText(const std::string& path, std::string_view text) {
    HostFile f = TRY(HostFile::open(path, HostOpen::Append));
    TRY(f.write(asBytes(text)));
    return f.close();
}

#ifdef _WIN32
// A link count says nothing of a removed file here: every append opens the file.
Status HostAppender::append(std::string_view text) { return appendHostText(path_, text); }
void HostAppender::close() {}
#else
Status HostAppender::append(std::string_view text) {
    if (fd_ >= 0) {
        struct stat st{};
        // Writes to a deleted file would still succeed, but nobody opening the path would see
        // them. A renamed file keeps its link count, so appends follow it to its new name.
        if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) close();
    }
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0) return fail(ioError("open", path_, errno));
    }
    // O_APPEND puts each write at the current end of the file. A short write continues with the
    // rest: 6 of 10 bytes written leaves 4.
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            // Dropping the descriptor makes the next append open the path afresh; bytes written
            // before the failure stay in the file.
            close();
            return fail(ioError("write", path_, code));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

void HostAppender::close() {
    if (fd_ >= 0) ::close(fd_);
    // -1 marks the descriptor as not open, so a second close() does nothing and append() opens the
    // path again.
    fd_ = -1;
}
#endif

}  // namespace orlix::lab
