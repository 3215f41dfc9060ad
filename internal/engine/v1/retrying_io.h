// Transfers of the copy loop that ride out errors which clear, and narrow
// down the ones that do not. A disk that cannot read a sector often reads it
// at the second or third try (a bus reset, a drive busy with its own
// recovery), so a failed transfer is tried again a few times, a short pause
// apart. A read that keeps failing is read again sector by sector, which tells
// the few bad sectors from the many good ones around them: the caller learns
// exactly which bytes are lost instead of a whole chunk.
//
// Nothing here allocates or copies on a transfer that succeeds at its first
// try; the retries and the sector pass only cost anything once a transfer
// failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// A stretch of the disk in absolute byte offsets.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool operator==(const ByteRange&) const = default;
};

// Some source sectors stayed unreadable through every retry.
const Error& errUnreadableSource();
// A destination write kept failing through every retry.
const Error& errDestinationWriteFailed();
// Both only mark an error, to be recognised with Error::is: they have no
// text, so that the error chain shown to people (each text the tail of the
// one before, down to the device's own) reads as it did without them.

// How hard a transfer is tried. Tests set `pause` to zero.
struct IoRetryPolicy {
    unsigned retries = 3;        // more tries of a failed chunk read or write
    unsigned sectorRetries = 2;  // more tries of a sector the sector pass cannot read, without a pause
    std::chrono::milliseconds pause{200};
};

// The piece the sector pass reads when the disk's logical sector size is not
// known: a multiple of every sector size in use (512, 4096), so each piece
// stays aligned, at the cost of coarser ranges on a 512-byte disk.
inline constexpr uint32_t fallbackSectorPassBytes = 4096;

// Fills `buffer` from `offset` (readFullAt). A read that meets the device's
// end (errEOF, errUnexpectedEOF) fails at once with that error as is; any
// other failed read is tried again
// `policy.retries` times, `policy.pause` apart; when one succeeds the buffer
// holds the data and ok() is returned. When all fail, the range is read
// again in pieces of `sectorSize` bytes (0: fallbackSectorPassBytes) into
// the same buffer, each failing piece tried `policy.sectorRetries` more
// times. If every piece was read at last, the buffer is whole and ok() is
// returned. Otherwise `unreadable` gets the pieces that were not (absolute
// offsets, ascending, adjacent ones merged) and the error, wrapping
// errUnreadableSource and the last device error, reads "bytes A-B, C-D
// cannot be read: <device error>" (inclusive offsets; the first eight
// ranges, then how many more). The buffer's bytes at those ranges are
// undefined. Once `stop` is requested no further try is made and the last
// device error is returned as is, with `unreadable` empty.
[[nodiscard]] Status readRetrying(platform::ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset,
                                  uint32_t sectorSize, const IoRetryPolicy& policy, std::vector<ByteRange>& unreadable,
                                  std::stop_token stop = {});

// Writes the whole buffer at `offset` (writeFullAt), tried again
// `policy.retries` times, `policy.pause` apart, when it fails. The write is
// whole when ok() is returned; otherwise the error has the last device
// error's text, wraps errDestinationWriteFailed and that error, and the
// range may hold any part of the data.
[[nodiscard]] Status writeRetrying(platform::WriterAt& writer, std::span<const std::byte> data, uint64_t offset,
                                   const IoRetryPolicy& policy);

}  // namespace orlix::engine
