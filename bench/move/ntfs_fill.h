// Filling a lab's NTFS volume to a share of its size with files of many sizes,
// some of them fragmented, and checking afterwards that a moved volume still
// holds them: the file system's own check plus files read back by ntfscat.
//
// The fill writes files until the volume is nearly full (so the free space
// holds old data, as on a used disk, and the image has no holes), deletes
// every other file until well below the goal, then writes new files into the
// holes that left until the goal is reached: those are fragmented.
#pragma once

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/move/bench_image.h"
#include "bench/move/loop_device.h"
#include "bench/move/peer_tools.h"
#include "internal/base/error.h"
#include "internal/base/format.h"

namespace orlix::bench {

// A fast 64-bit digest of a byte stream (not cryptographic: it only has to
// notice a misplaced or garbled cluster).
class StreamDigest {
public:
    void add(std::span<const std::byte> bytes) {
        for (std::byte b : bytes) {
            word_ |= static_cast<uint64_t>(b) << (8 * filled_);
            if (++filled_ == 8) mix();
        }
        length_ += bytes.size();
    }
    uint64_t value() const {
        StreamDigest copy = *this;
        if (copy.filled_ != 0) copy.mix();
        return copy.h_ ^ copy.length_;
    }

private:
    void mix() {
        h_ = (h_ ^ word_) * 0x100000001b3ull + (h_ >> 29);
        word_ = 0;
        filled_ = 0;
    }
    uint64_t h_ = 0xcbf29ce484222325ull, word_ = 0, length_ = 0;
    unsigned filled_ = 0;
};

struct VolumeFile {
    std::string path;  // from the volume's root, with forward slashes
    uint64_t size = 0;
    uint64_t digest = 0;
    bool writtenIntoHoles = false;  // written after the deletions: likely fragmented
};

struct FilledVolume {
    std::vector<VolumeFile> files;
    uint64_t usedBytes = 0, totalBytes = 0;  // as the mounted file system counts them
};

namespace ntfs_fill_detail {

struct Counts {
    uint64_t used = 0, total = 0;
};

inline Result<Counts> counts(const std::string& folder) {
    struct statvfs s{};
    if (::statvfs(folder.c_str(), &s) != 0) return fail(errorf("statvfs %s: %s", folder, std::strerror(errno)));
    return Counts{(s.f_blocks - s.f_bfree) * s.f_frsize, s.f_blocks * s.f_frsize};
}

inline uint64_t nextRandom(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Half the files small (4 KiB .. 256 KiB), half spread evenly on a log scale
// up to `largest`; sizes are not rounded to clusters.
inline uint64_t pickSize(uint64_t& rng, uint64_t largest) {
    const double low = std::log(4096.0);
    const double high = std::log(static_cast<double>(nextRandom(rng) % 2 == 0 ? 256 * 1024 : largest));
    const double unit = static_cast<double>(nextRandom(rng) % 1000000) / 1000000.0;
    return static_cast<uint64_t>(std::exp(low + (high - low) * unit)) + nextRandom(rng) % 4096;
}

// Writes `size` pseudo-random bytes (seeded by `seed`) to a new file. A
// volume that fills up is not an error: `written` says whether the file
// was completed; a partial file is removed.
inline Status writeFile(const std::string& hostPath, uint64_t size, uint64_t seed, uint64_t& digest, bool& written) {
    written = false;
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(errorf("create %s: %s", hostPath, std::strerror(errno)));
    std::vector<uint64_t> buffer(MiB / 8);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    StreamDigest d;
    bool full = false;
    for (uint64_t done = 0; done < size && !full;) {
        for (uint64_t& w : buffer) w = nextRandom(x);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(MiB, size - done));
        const auto bytes = std::as_bytes(std::span(buffer)).first(n);
        const ssize_t put = ::write(fd, bytes.data(), n);
        if (put != static_cast<ssize_t>(n)) {
            if (put >= 0 || errno == ENOSPC) {
                full = true;
                break;
            }
            const int code = errno;
            ::close(fd);
            return fail(errorf("write %s: %s", hostPath, std::strerror(code)));
        }
        d.add(bytes);
        done += n;
    }
    if (::close(fd) != 0) full = true;
    if (full) {
        ::unlink(hostPath.c_str());
        return ok();
    }
    digest = d.value();
    written = true;
    return ok();
}

}  // namespace ntfs_fill_detail

// Fills the NTFS at `offset` (`size` bytes) of the image until `usedPercent`
// of it is in use, through a loop device and an ntfs-3g mount at `mountFolder`.
inline Result<FilledVolume> fillNtfsVolume(const std::string& image, uint64_t offset, uint64_t size,
                                           unsigned usedPercent, const std::string& mountFolder) {
    using namespace ntfs_fill_detail;
    LoopDevice loop = TRY(LoopDevice::attach(image, offset, size, LoopAccess::ReadWrite));
    NtfsMount mount = TRY(NtfsMount::mount(loop.path(), mountFolder));
    const std::string root = mount.folder();
    Counts now = TRY(counts(root));
    const uint64_t goal = now.total / 100 * usedPercent;
    if (now.used >= goal) return fail(errorf("the empty volume already uses %d bytes, more than %d", now.used, goal));
    const uint64_t largest = std::max<uint64_t>(MiB, now.total / 32);
    constexpr int kFolders = 8;
    for (int i = 0; i < kFolders; ++i) ::mkdir(format("%s/d%d", root, i).c_str(), 0755);

    std::vector<VolumeFile> files;
    uint64_t rng = 0x5EED0000 + usedPercent, next = 0;
    // Writes files until `until` bytes are used or the volume is full.
    const auto writeUntil = [&](uint64_t until, bool intoHoles) -> Status {
        for (now = TRY(counts(root)); now.used < until; now = TRY(counts(root))) {
            const uint64_t size = std::min(pickSize(rng, largest), until - now.used + 4096);
            VolumeFile f{format("d%d/f%d.bin", next % kFolders, next), size, 0, intoHoles};
            bool written = false;
            TRY(writeFile(root + "/" + f.path, size, next++, f.digest, written));
            if (!written) return ok();
            files.push_back(std::move(f));
        }
        return ok();
    };
    TRY(writeUntil(now.total / 100 * 97, false));
    // Every other file, again and again, until well below the goal.
    const uint64_t low = goal / 10 * 6;
    while (now.used > low && files.size() > 1) {
        std::vector<VolumeFile> kept;
        for (size_t i = 0; i < files.size(); ++i) {
            if (i % 2 == 0 || now.used <= low) {
                kept.push_back(std::move(files[i]));
                continue;
            }
            if (::unlink((root + "/" + files[i].path).c_str()) != 0)
                return fail(errorf("remove %s: %s", files[i].path, std::strerror(errno)));
            now = TRY(counts(root));
        }
        files = std::move(kept);
    }
    TRY(writeUntil(goal, true));
    TRY(mount.unmount());
    std::sort(files.begin(), files.end(), [](const VolumeFile& a, const VolumeFile& b) { return a.path < b.path; });
    return FilledVolume{std::move(files), now.used, now.total};
}

// `ntfsresize --check` on the NTFS at `offset`, then `sample` of its files
// read back with ntfscat against their digests. `round` turns the sample, so
// that the checks of a run together cover many files, the fragmented ones
// always among them.
inline Status checkNtfsVolume(const std::string& image, uint64_t offset, uint64_t size,
                              const std::vector<VolumeFile>& files, size_t sample, size_t round) {
    LoopDevice loop = TRY(LoopDevice::attach(image, offset, size, LoopAccess::ReadOnly));
    if (runCommand(format("ntfsresize --check --no-progress-bar %s >/dev/null 2>&1", loop.path())) != 0)
        return fail(errorf("ntfsresize --check finds the volume at %d damaged", offset));
    std::vector<const VolumeFile*> holes, rest;
    for (const VolumeFile& f : files) (f.writtenIntoHoles ? holes : rest).push_back(&f);
    std::vector<const VolumeFile*> chosen;
    for (const auto* group : {&holes, &rest}) {
        const size_t n = group->size(), take = std::min(n, (sample + 1) / 2);
        for (size_t j = 0; j < take; ++j) chosen.push_back((*group)[(round + j * n / take) % n]);
    }
    for (const VolumeFile* f : chosen) {
        const std::string command = format("ntfscat %s '/%s'", loop.path(), f->path);
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return fail(errorf("cannot run %q", command));
        StreamDigest d;
        std::vector<std::byte> buffer(MiB);
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            d.add(std::span(buffer).first(n));
        if (::pclose(pipe) != 0) return fail(errorf("%q failed", command));
        if (d.value() != f->digest) return fail(errorf("%s reads back different at %d", f->path, offset));
    }
    return ok();
}

}  // namespace orlix::bench
