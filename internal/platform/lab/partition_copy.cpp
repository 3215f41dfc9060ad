/*
 * Moves a partition's bytes between a disk image and a temporary file that other programs can open
 * by name. Bytes enter through make, a tool changes them at path(), and they reach the image only
 * through writeBack; destroying the object without it discards the changes. Both directions go
 * chunk by chunk and share the zero-padding read and the zero test. An object owns the file named
 * by path_, and an empty path_ means it owns nothing.
 */
#include "internal/platform/lab/partition_copy.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/random.h"

namespace orlix::lab {

namespace fs = std::filesystem;

namespace {

// Also the grain of the zero test: one non-zero byte gets its whole 1 MiB chunk written.
constexpr size_t kChunk = 1 << 20;

// Zero when the first byte is and every byte equals the one before it:
// memcmp runs at memory speed where a loop over bytes does not.
bool allZero(std::span<const std::byte> bytes) {
    if (bytes.empty()) return true;
    return bytes[0] == std::byte{0} && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

// Reads up to `want` bytes at `offset`; what lies past the end reads as zeros.
Status readPadded(HostFile& f, std::span<std::byte> buf, uint64_t offset) {
    size_t n = TRY(f.readAt(buf, offset));
    // The buffer is reused between chunks, so a short read would otherwise leave bytes of the
    // previous chunk in the tail.
    std::fill(buf.begin() + static_cast<ptrdiff_t>(n), buf.end(), std::byte{0});
    return ok();
}

Result<std::string> scratchName(const std::string& folder) {
    std::string tag = TRY(randomHex(8));
    return (fs::path(folder) / (".partition-" + tag + ".img")).string();
}

}  // namespace

Result<PartitionCopy> PartitionCopy::blank(uint64_t length, const std::string& folder) {
    std::string path = TRY(scratchName(folder));
    HostFile f = TRY(HostFile::open(path, HostOpen::CreateExclusive));
    // Owned only once the exclusive create has succeeded, so a file that already had this name is
    // not removed, yet a failed truncate still cleans up.
    PartitionCopy copy(path);
    TRY(f.truncate(length));
    TRY(f.close());
    return copy;
}

Status copySparse(HostFile& from, uint64_t offset, uint64_t length, const std::string& toPath) {
    HostFile f = TRY(HostFile::open(toPath, HostOpen::CreateExclusive));
    // Sets the full length first, so skipped chunks read as zeros and a zero tail does not shorten
    // the file.
    TRY(f.truncate(length));
    std::vector<std::byte> buf(kChunk);
    for (uint64_t done = 0; done < length; done += kChunk) {
        // The last chunk may be short: 2.5 MiB is copied as 1, 1 and 0.5 MiB.
        std::span<std::byte> chunk(buf.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, length - done)));
        TRY(readPadded(from, chunk, offset + done));
        if (!allZero(chunk)) TRY(f.writeAt(chunk, done));
    }
    return f.close();
}

Result<PartitionCopy> PartitionCopy::make(HostFile& image, uint64_t offset, uint64_t length,
                                          const std::string& folder) {
    // Owned from here on, so a copy that fails half way is removed.
    PartitionCopy copy(TRY(scratchName(folder)));
    TRY(copySparse(image, offset, length, copy.path_));
    return copy;
}

PartitionCopy::PartitionCopy(PartitionCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PartitionCopy& PartitionCopy::operator=(PartitionCopy&& other) noexcept {
    // Without this test, self-assignment would delete the file the object still owns.
    if (this != &other) {
        std::error_code ec;
        if (!path_.empty()) fs::remove(path_, ec);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

PartitionCopy::~PartitionCopy() {
    // The error_code overload reports failure without throwing, and the result is dropped: a file
    // that cannot be removed stays behind.
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
}

Status PartitionCopy::resize(uint64_t length) {
    HostFile f = TRY(HostFile::open(path_, HostOpen::ReadWrite));
    TRY(f.truncate(length));
    return f.close();
}

Status PartitionCopy::writeBack(HostFile& image, uint64_t offset, uint64_t length) const {
    HostFile f = TRY(HostFile::open(path_, HostOpen::Read));
    std::vector<std::byte> buf(kChunk), old(kChunk);
    for (uint64_t done = 0; done < length; done += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - done));
        std::span<std::byte> chunk(buf.data(), n);
        TRY(readPadded(f, chunk, done));
        if (allZero(chunk)) {
            std::span<std::byte> there(old.data(), n);
            // Zeros cannot simply be skipped: old data in the image would survive where the tool
            // cleared it.
            TRY(readPadded(image, there, offset + done));
            if (allZero(there)) continue;
        }
        TRY(image.writeAt(chunk, offset + done));
    }
    // The image is neither synced nor closed here; that is left to the caller, as resizeNtfsIn
    // does.
    return ok();
}

}  // namespace orlix::lab
