/*
 * Resolves a lab path on Linux with few host calls. The joined path is first opened by one openat2
 * call that refuses links, and an fstat of it fills the type, size and time of the answer. When
 * that open says ENOENT, the parent folder is opened under the same rule and its raw entries are
 * searched for the last element with sameName, or the element is reported missing. Other failures
 * give nullopt, as does the whole function on other hosts, so a caller needs its own slower walk.
 */
#include "internal/platform/lab/host_walk.h"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace orlix::lab {

namespace fs = std::filesystem;

#if defined(__linux__)
namespace {

// Closes the descriptor on every way out of the walk. Copying is deleted because two owners would
// close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens `path` refusing a link anywhere on the way (ELOOP); with O_PATH and
// O_NOFOLLOW a last element that is a link is opened itself.
int openWithoutLinks(const std::string& path, uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

std::optional<fs::file_type> typeOfEntry(unsigned char type) {
    switch (type) {
        case DT_REG: return fs::file_type::regular;
        case DT_DIR: return fs::file_type::directory;
        case DT_LNK: return fs::file_type::symlink;
        case DT_BLK: return fs::file_type::block;
        case DT_CHR: return fs::file_type::character;
        case DT_FIFO: return fs::file_type::fifo;
        case DT_SOCK: return fs::file_type::socket;
        default: return std::nullopt;
    }
}

// As std::filesystem::path appends an element to a folder.
std::string joined(std::string base, std::string_view element) {
    if (base.empty() || base.back() != '/') base += '/';
    base += element;
    return base;
}

}  // namespace

std::optional<HostWalk> walkWithoutLinks(const std::string& base, std::span<const std::string_view> elements,
                                         bool (*sameName)(std::string_view, std::string_view)) {
    if (elements.empty()) return std::nullopt;
    std::string parent = base;
    for (size_t i = 0; i + 1 < elements.size(); ++i) parent = joined(std::move(parent), elements[i]);
    const std::string_view last = elements.back();
    std::string path = joined(parent, last);
    struct stat st{};
    {
        Descriptor fd(openWithoutLinks(path, O_PATH | O_NOFOLLOW));
        if (fd.get() >= 0) {
            if (::fstat(fd.get(), &st) != 0) return std::nullopt;
            const HostEntry entry = hostEntryOf(st);
            return HostWalk{std::move(path), entry.type, entry};
        }
        // A link on the way (ELOOP), a file used as a folder (ENOTDIR) or a kernel without the
        // call end here; ENOENT alone goes on to the folder scan.
        if (errno != ENOENT) return std::nullopt;
    }
    // Not there as written: its folder, when that is there without links,
    // may hold it in another letter case. The entry of that exact name comes
    // first, should it have arrived meanwhile.
    Descriptor folder(openWithoutLinks(parent, O_RDONLY | O_DIRECTORY));
    if (folder.get() < 0) return std::nullopt;
    std::optional<std::string> found;
    std::optional<fs::file_type> foundType;
    alignas(8) char buffer[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, folder.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const std::string_view entry(e->d_name);
            if (entry == "." || entry == ".." || !sameName(entry, last)) continue;
            // The first match is kept unless the exact name turns up. With last "Foo" and entries
            // "FOO", "foo", "Foo", found becomes FOO, foo is passed over, and Foo replaces it and
            // ends the scan.
            if (found && entry != last) continue;
            found = std::string(entry);
            foundType = typeOfEntry(e->d_type);
            if (entry == last) break;
        }
        // The break above leaves the loop over one buffer only, so the reading loop needs its own.
        if (found && *found == last) break;
    }
    if (!found) return HostWalk{std::move(path), fs::file_type::not_found};
    // Some file systems answer DT_UNKNOWN, which typeOfEntry turns into nullopt; a stat that does
    // not follow a link then supplies the type.
    if (!foundType) {
        if (::fstatat(folder.get(), found->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        foundType = hostEntryOf(st).type;
    }
    return HostWalk{joined(std::move(parent), *found), *foundType};
}

#else

std::optional<HostWalk> walkWithoutLinks(const std::string&, std::span<const std::string_view>,
                                         bool (*)(std::string_view, std::string_view)) {
    return std::nullopt;
}

#endif

}  // namespace orlix::lab
