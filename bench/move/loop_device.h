// A range of an image file as a block device (losetup at an offset), and an
// NTFS mounted from one through ntfs-3g, for the host tools that want a device
// rather than a file at an offset. Both are undone when the object goes, on
// every way out; bench/move/run.sh also detaches what a killed run left.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "bench/move/peer_tools.h"
#include "internal/base/error.h"
#include "internal/base/format.h"

namespace orlix::bench {

enum class LoopAccess { ReadOnly, ReadWrite };

class LoopDevice {
public:
    // Attaches `size` bytes of `image` from `offset` to a free loop device.
    static Result<LoopDevice> attach(const std::string& image, uint64_t offset, uint64_t size, LoopAccess access) {
        const std::string command =
            format("losetup --find --show %s--offset %d --sizelimit %d %s", access == LoopAccess::ReadOnly ? "-r " : "",
                   offset, size, image);
        std::string path = TRY(commandOutput(command));
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (path.rfind("/dev/loop", 0) != 0) return fail(errorf("losetup gave no device: %q", path));
        return LoopDevice(std::move(path));
    }

    LoopDevice(LoopDevice&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    LoopDevice& operator=(LoopDevice&& other) noexcept {
        if (this != &other) {
            detach();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() { detach(); }

    const std::string& path() const { return path_; }

private:
    explicit LoopDevice(std::string path) : path_(std::move(path)) {}
    void detach() {
        if (path_.empty()) return;
        runCommand("losetup -d " + path_);
        path_.clear();
    }

    std::string path_;
};

// An NTFS on a device mounted read-write by ntfs-3g at a folder.
class NtfsMount {
public:
    static Result<NtfsMount> mount(const std::string& device, const std::string& folder) {
        ::mkdir(folder.c_str(), 0755);
        if (runCommand(format("ntfs-3g %s %s", device, folder)) != 0)
            return fail(errorf("cannot mount %s at %s with ntfs-3g", device, folder));
        return NtfsMount(folder);
    }

    NtfsMount(NtfsMount&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
    NtfsMount& operator=(NtfsMount&&) = delete;
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    ~NtfsMount() { (void)unmount(); }

    const std::string& folder() const { return folder_; }

    // Unmounts now, waiting for ntfs-3g to write everything back; an error
    // when the file system could not be unmounted.
    Status unmount() {
        if (folder_.empty()) return ok();
        const std::string folder = std::exchange(folder_, {});
        if (runCommand("umount " + folder) != 0) return fail(errorf("cannot unmount %s", folder));
        return ok();
    }

private:
    explicit NtfsMount(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
};

}  // namespace orlix::bench
