// What the move benchmarks share: a clock, byte counts from the command
// line, the lab they move in, and filling and digesting ranges of its image.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/lab/lab.h"

namespace orlix::bench {

inline constexpr uint64_t MiB = 1024 * 1024;

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "64M", "64MiB", "1G", "1GiB", "512K", or bytes.
inline uint64_t parseBytes(const char* text) {
    char* end = nullptr;
    uint64_t v = std::strtoull(text, &end, 10);
    const std::string unit(end);
    if (unit == "K" || unit == "KiB")
        v <<= 10;
    else if (unit == "M" || unit == "MiB")
        v <<= 20;
    else if (unit == "G" || unit == "GiB")
        v <<= 30;
    return v;
}

// What the moved partition holds when the lab is made.
enum class MoveLabContent {
    None,  // its bytes are left as they are (the bench fills them)
    Ntfs,  // an empty NTFS made by mkntfs, which the lab recognises as the volume's file system
};

// A fresh lab in `dir` with one disk: 1 MiB, then `distance` free, then the
// partition `guid` of `size` bytes with volume P:, then `spaceAfter` free,
// then 2 MiB. Its image is dir + "/disks/disk0.img".
inline bool makeMoveLab(const std::string& dir, uint64_t size, uint64_t distance, const char* guid,
                        MoveLabContent content = MoveLabContent::None, uint64_t spaceAfter = 0) {
    std::filesystem::remove_all(dir);
    const uint64_t diskSize = 1 * MiB + distance + size + spaceAfter + 2 * MiB;
    // An NTFS volume's used bytes come from the file system itself.
    const std::string volume = content == MoveLabContent::Ntfs
                                   ? R"("content": "ntfs", "volume": { "letter": "P", "fileSystem": "NTFS" })"
                                   : R"("content": "none",
          "volume": { "letter": "P", "fileSystem": "NTFS", "usedBytes": "1MiB" })";
    const std::string recipe = format(R"({ "disks": [ { "size": %d, "partitions": [
        { "type": "basic", "gapBefore": %d, "size": %d, "guid": "%s", %s } ] } ] })",
                                      diskSize, distance, size, guid, volume);
    if (auto made = lab::createLab(recipe, dir); !made) {
        std::fprintf(stderr, "create lab: %s\n", made.error().text().c_str());
        return false;
    }
    return true;
}

// Writes every byte of a range with pseudo-random data through a small
// buffer: the partition then holds real data, the free space around it is
// allocated, and the process's peak memory stays the move's.
inline bool fillRange(const std::string& image, uint64_t offset, uint64_t size) {
    const int fd = ::open(image.c_str(), O_WRONLY);
    if (fd < 0) return false;
    std::vector<uint64_t> buffer(MiB / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t done = 0; done < size; done += MiB) {
        for (uint64_t& w : buffer) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const size_t n = static_cast<size_t>(std::min(MiB, size - done));
        if (::pwrite(fd, buffer.data(), n, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

// A fast 64-bit digest of a range (not cryptographic: it only has to notice
// a misplaced or garbled chunk), so checking gigabytes costs little next to a move.
inline uint64_t digestRange(const std::string& image, uint64_t offset, uint64_t size) {
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<uint64_t> buffer(MiB / 8);
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t done = 0; done < size; done += MiB) {
        const size_t n = static_cast<size_t>(std::min(MiB, size - done));
        if (::pread(fd, buffer.data(), n, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(n)) break;
        for (size_t i = 0; i < n / 8; ++i) h = (h ^ buffer[i]) * 0x100000001b3ull + (h >> 29);
    }
    ::close(fd);
    return h;
}

}  // namespace orlix::bench
