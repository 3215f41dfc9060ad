/*
 * Walks a backslash-separated path from the root of a mounted NTFS volume and creates each
 * component that a lookup does not find. makeNtfsFolders holds the mount and does the walk, while
 * makeChild adds one folder under a parent the walk has already passed. The closers release inodes
 * and the volume on early returns. The Windows build only returns an error.
 */
#include "internal/platform/lab/ntfs_folders.h"

#include <memory>
#include <string>

#include "internal/base/format.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
}
#endif

namespace orlix::lab {

#ifdef _WIN32

Status makeNtfsFolders(const std::string& volumeFile, std::string_view) {
    return fail(errorf("make folders in %s: NTFS is not supported by this build", volumeFile));
}

#else

namespace {

struct VolumeCloser {
    void operator()(ntfs_volume* v) const { ntfs_umount(v, FALSE); }
};
struct InodeCloser {
    void operator()(ntfs_inode* i) const { ntfs_inode_close(i); }
};
using Volume = std::unique_ptr<ntfs_volume, VolumeCloser>;
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;

Status makeChild(ntfs_volume* vol, const std::string& parent, const std::string& name, const std::string& where) {
    Inode dir(ntfs_pathname_to_inode(vol, nullptr, parent.c_str()));
    if (!dir) return fail(errorf("%s: open folder %s: %s", where, parent, std::strerror(errno)));
    ntfschar* unicode = nullptr;
    int len = ntfs_mbstoucs(name.c_str(), &unicode);
    if (len <= 0) return fail(errorf("%s: name %q cannot be stored in NTFS", where, name));
    // ntfs_mbstoucs allocates the converted name when handed a null pointer, so it is freed on
    // every return below.
    std::unique_ptr<ntfschar, decltype(&std::free)> owned(unicode, &std::free);
    // The length is passed on as a u8: 255 still fits, 256 would wrap to 0.
    if (len > 255) return fail(errorf("%s: name %q is longer than NTFS allows", where, name));
    Inode made(ntfs_create(dir.get(), static_cast<le32>(0), unicode, static_cast<u8>(len), S_IFDIR));
    if (!made) return fail(errorf("%s: make folder %s/%s: %s", where, parent, name, std::strerror(errno)));
    return ok();
}

}  // namespace

Status makeNtfsFolders(const std::string& volumeFile, std::string_view windowsPath) {
    const std::string where = format("make folder %q in %s", windowsPath, volumeFile);
    Volume vol(ntfs_mount(volumeFile.c_str(), static_cast<ntfs_mount_flags>(0)));
    if (!vol) return fail(errorf("%s: open NTFS: %s", where, std::strerror(errno)));
    std::string path;
    size_t start = 0;
    std::string text(windowsPath);
    // "Users\Public" has 12 characters: the passes start at 0 and 6, and the next start, 13, ends
    // the loop. Doubled, leading or trailing backslashes give empty names, which are skipped.
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const std::string parent = path.empty() ? "/" : path;
        path += "/" + name;
        Inode existing(ntfs_pathname_to_inode(vol.get(), nullptr, path.c_str()));
        if (existing) continue;
        TRY(makeChild(vol.get(), parent, name, where));
    }
    Volume closing = std::move(vol);
    // Unmounted by hand because the closer drops the result, and a failed close must reach the
    // caller. release() prevents a second unmount.
    if (ntfs_umount(closing.release(), FALSE) != 0)
        return fail(errorf("%s: close NTFS: %s", where, std::strerror(errno)));
    return ok();
}

#endif

}  // namespace orlix::lab
