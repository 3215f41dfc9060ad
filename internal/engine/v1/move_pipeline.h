// The copy loop of a partition move: one helper thread reads the next chunks
// while the caller's thread writes the previous ones, through a small bounded
// set of chunk buffers.
//
// Why overlapping is safe: for a left move (target below source) chunks are
// taken upwards, for a right move (target above source) downwards. Take a left
// move with distance d > 0 and chunk k covering partition bytes [a_k, b_k):
// it reads [s+a_k, s+b_k) and writes [s-d+a_k, s-d+b_k). Every later chunk j
// starts at a_j >= b_k, so its read begins at s+a_j >= s+b_k > s-d+b_k, above
// the end of chunk k's write. No write therefore touches bytes a later chunk
// still has to read, and a read may run before, during or after any earlier
// chunk's write. A write of chunk k only ever follows the read of chunk k and
// of every chunk before it (the reader works in order and the writer takes
// chunks in order), so reads of earlier chunks that the write may overlap are
// complete. The right move is the mirror image. Within one chunk the read
// completes before the write starts, which makes a distance smaller than a
// chunk safe as well.
//
// Retrying a failed transfer (retrying_io.h) changes none of this: a read is
// tried again on the reader's thread before its chunk is handed over, a
// write again on the writer's before the next chunk is taken, and a retried
// write lands where the first try would have.
//
// The device must accept a read and a write at disjoint offsets from two
// threads at once (positioned I/O, no shared file position).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/move_copy_runs.h"
#include "internal/engine/v1/retrying_io.h"
#include "internal/platform/device.h"

namespace orlix::engine {

enum class CopyOrder {
    Upwards,    // left moves: head first
    Downwards,  // right moves: tail first
};

// One chunk of a copy: read `size` bytes at `source`, write them at `target`.
struct CopyChunk {
    uint64_t source = 0;
    uint64_t target = 0;
    uint64_t size = 0;
};

// The chunks of copying `size` bytes from `source` to `target`, in `order`,
// or only the given runs of them (offsets relative to `source` and
// `target`, ascending and disjoint). Runs are taken in `order` and chunks
// never cross a run's end; within a run, as within a whole range, the
// partial chunk is the run's last upwards and its first (its head)
// downwards. `chunkSize` must be > 0.
class ChunkWalk {
public:
    ChunkWalk(uint64_t source, uint64_t target, uint64_t size, uint64_t chunkSize, CopyOrder order);
    ChunkWalk(uint64_t source, uint64_t target, std::vector<CopyRun> runs, uint64_t chunkSize, CopyOrder order);
    uint64_t count() const { return count_; }
    // The index-th chunk to copy; index < count().
    CopyChunk at(uint64_t index) const;

private:
    uint64_t source_, target_, chunkSize_;
    CopyOrder order_;
    std::vector<CopyRun> runs_;      // in walk order
    std::vector<uint64_t> firstOf_;  // the walk index of each run's first chunk
    uint64_t count_ = 0;
};

// How many chunk buffers a copy holds at most: one being read, one being
// written, and one ready in between to absorb uneven transfer times.
inline constexpr size_t moveChunkBuffers = 3;

// What the copy loop calls on the caller's thread, in walk order: `beforeWrite`
// just before a chunk is written (its error stops the copy and is returned as
// is), `written` once it reached the device. Either may be empty.
struct CopyChunkHooks {
    std::function<Status(const CopyChunk&)> beforeWrite;
    std::function<void(const CopyChunk&)> written;
};

// How the copy treats failed transfers: the disk's logical sector size (0
// when not known, see fallbackSectorPassBytes) and how often to retry.
struct CopyIoOptions {
    uint32_t sectorSize = 0;
    IoRetryPolicy retry = {};
};

// Where a failed copy stopped, for a caller that has to undo or report it.
struct CopyFailure {
    // The chunks whose writes all reached the device: walk.at(0) up to
    // walk.at(writtenChunks - 1); walk.count() once every chunk was written.
    uint64_t writtenChunks = 0;
    // The chunk the copy stopped at, walk.at(writtenChunks): its read or its
    // write failed, or `beforeWrite` refused it. Nothing of it was written
    // unless `writeFailed`. Empty when the copy stopped at no chunk.
    std::optional<CopyChunk> failedChunk;
    // The source bytes of the failed chunk that stayed unreadable (absolute
    // offsets, ascending, merged); set with errUnreadableSource.
    std::vector<ByteRange> unreadable;
    // The failed chunk's write kept failing (errDestinationWriteFailed): its
    // target range may hold any part of it.
    bool writeFailed = false;
};

// Copies every chunk of `walk`, calling the hooks. A failed read or write is
// retried by `io` (retrying_io.h). The first failing chunk in walk order
// decides the error: "read chunk at %d: %w" (wrapping errUnreadableSource
// when some sectors stayed unreadable), "write chunk at %d: %w" (wrapping
// errDestinationWriteFailed), "allocate chunk buffer of %d bytes: out of
// memory", or a hook's error as is. Once a chunk failed nothing further is
// written, and the reader is stopped and joined before this returns, on
// every path. On failure `*failure` (when given) says where the copy
// stopped; it is reset first.
[[nodiscard]] Status copyChunksPipelined(platform::ReaderWriterAt& rw, const ChunkWalk& walk,
                                         const CopyChunkHooks& hooks, const CopyIoOptions& io = {},
                                         CopyFailure* failure = nullptr);

}  // namespace orlix::engine
