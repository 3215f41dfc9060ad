// A partition's bytes in a host file of their own, for tools that take a
// file and not an offset (mkntfs, ntfsresize, ntfsls, fsck.vfat). Copies
// skip chunks of zeros both ways, so sparse images stay sparse and a small
// file system on a large partition copies quickly.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/lab/host_io.h"

namespace orlix::lab {

// Writes `length` bytes of `from` at `offset` to a new file `toPath` (which
// must not exist), skipping zero chunks.
Status copySparse(HostFile& from, uint64_t offset, uint64_t length, const std::string& toPath);

class PartitionCopy {
public:
    // A new file in `folder` holding `length` bytes of `image` from `offset`
    // (bytes past the image's end read as zeros).
    static Result<PartitionCopy> make(HostFile& image, uint64_t offset, uint64_t length, const std::string& folder);
    // A new file of `length` zero bytes in `folder`.
    static Result<PartitionCopy> blank(uint64_t length, const std::string& folder);

    PartitionCopy(PartitionCopy&& other) noexcept;
    PartitionCopy& operator=(PartitionCopy&& other) noexcept;
    PartitionCopy(const PartitionCopy&) = delete;
    PartitionCopy& operator=(const PartitionCopy&) = delete;
    // Removes the file.
    ~PartitionCopy();

    const std::string& path() const { return path_; }
    // Makes the file `length` bytes long (a tool grows into the new end).
    Status resize(uint64_t length);
    // Writes the file's first `length` bytes at `offset` of `image`. A zero
    // chunk is written only where the image holds something else there.
    Status writeBack(HostFile& image, uint64_t offset, uint64_t length) const;

private:
    explicit PartitionCopy(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace orlix::lab
