#include "internal/engine/v1/move_partition_data.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_pipeline.h"

namespace orlix::engine {

namespace {

constexpr uint64_t maxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

struct CopyHooks {
    movePartitionProgress& progress;
    const MoveCheckpointFunc& checkpoint;
    const MoveCheckpointWarningFunc& checkpointWarning;
};

// Records whose failure never stops the copy.
void emitWarningOnly(const CopyHooks& hooks, const MovePartitionCheckpoint& cp) {
    (void)emitMoveCheckpoint(hooks.checkpoint, hooks.checkpointWarning, cp, CheckpointFailure::WarningOnly);
}

MovePartitionCheckpoint chunkCompleted(uint64_t source, uint64_t target, uint64_t n, uint64_t copied, uint64_t size,
                                       MoveDirection direction) {
    MovePartitionCheckpoint cp;
    cp.Name = "chunk_completed";
    cp.SourceOffset = source;
    cp.TargetOffset = target;
    cp.Bytes = n;
    cp.CopiedBytes = copied;
    cp.TotalBytes = size;
    cp.Percent = movePartitionProgressPercent(copied, size);
    cp.Direction = direction;
    return cp;
}

// The copied bytes reach the disk before the copy counts as complete, so the
// partition table that is rewritten next never points at data still held in
// a cache. Devices without a flush are taken as they are.
Status flushCopiedData(platform::ReaderWriterAt& rw) {
    if (auto* syncer = dynamic_cast<platform::Syncer*>(&rw))
        if (Status s = syncer->sync(); !s) return fail(errorf("flush copied data: %w", s.error()));
    return ok();
}

MovePartitionCheckpoint copyCompleted(uint64_t size, MoveDirection direction) {
    MovePartitionCheckpoint cp = moveCheckpoint("copy_completed", direction);
    cp.CopiedBytes = size;
    cp.TotalBytes = size;
    cp.Percent = 100;
    return cp;
}

// The part of `runs` inside [from, to), partition-relative.
std::vector<CopyRun> clipRuns(const std::vector<CopyRun>& runs, uint64_t from, uint64_t to) {
    std::vector<CopyRun> out;
    for (const CopyRun& r : runs) {
        const uint64_t a = std::max(r.offset, from), b = std::min(r.offset + r.size, to);
        if (a < b) out.push_back({a, b - a});
    }
    return out;
}

// One copy: the whole partition's place before and after, the chunk, how
// far an earlier run got, and the runs to copy (every byte when there are
// none).
struct CopyJob {
    uint64_t sourceOffset = 0;  // the partition's start before the move
    uint64_t targetOffset = 0;  // and after it
    uint64_t size = 0;
    uint64_t distance = 0;
    uint64_t chunkSize = 0;
    CopyOrder order = CopyOrder::Upwards;
    MoveDirection direction = MoveDirection::Left;
    MoveCopyOptions options;
    CopyIoOptions io;

    std::vector<CopyRun> runs() const {
        return options.runs.empty() ? std::vector<CopyRun>{CopyRun{0, size}} : options.runs;
    }
    // The walk's part that is done, partition-relative.
    CopyRun done() const {
        const uint64_t d = options.resumeCopiedBytes;
        return order == CopyOrder::Upwards ? CopyRun{0, d} : CopyRun{size - d, d};
    }
    // The bytes the copy counts: all of them, and those an earlier run did.
    uint64_t totalBytes() const { return copyRunBytes(runs()); }
    uint64_t doneBytes() const {
        const CopyRun d = done();
        return copyRunBytes(clipRuns(runs(), d.offset, d.offset + d.size));
    }
    // The part still to copy, in walk order.
    ChunkWalk remaining() const {
        const CopyRun d = done();
        const uint64_t from = order == CopyOrder::Upwards ? d.size : 0;
        const uint64_t to = order == CopyOrder::Upwards ? size : d.offset;
        return ChunkWalk(sourceOffset, targetOffset, clipRuns(runs(), from, to), chunkSize, order);
    }
    // Where in the walk a chunk starts and ends.
    uint64_t walkStart(const CopyChunk& c) const {
        const uint64_t rel = c.source - sourceOffset;
        return order == CopyOrder::Upwards ? rel : size - rel - c.size;
    }
    // The walk progress every chunk before the walk's index-th one reaches;
    // the whole size past its last.
    uint64_t progressBefore(const ChunkWalk& walk, uint64_t index) const {
        return index < walk.count() ? walkStart(walk.at(index)) : size;
    }
    // The stretch of the walk [from, to) as one record.
    MovePartitionCheckpoint record(uint64_t from, uint64_t to, uint64_t copied, uint64_t total) const {
        const uint64_t rel = order == CopyOrder::Upwards ? from : size - to;
        return chunkCompleted(sourceOffset + rel, targetOffset + rel, to - from, copied, total, direction);
    }
};

// Walks the remaining chunks. An ordered copy records the stretch of the walk
// since the last record once the next flush made its writes durable; see the
// header for when it must. A record that cannot be made durable stops the
// copy before the write that would need it. `failure` learns how far the
// writes got.
Status copyRange(platform::ReaderWriterAt& rw, const CopyJob& job, const CopyHooks& hooks, MoveDataFailure& failure) {
    const bool ordered = job.options.durability == MoveDurability::Ordered;
    const uint64_t total = job.totalBytes();
    uint64_t copied = job.doneBytes();                   // bytes written, of the runs
    uint64_t recorded = job.options.resumeCopiedBytes;  // walk progress flushed and recorded

    auto recordFlushed = [&](uint64_t upTo) -> Status {
        TRY(flushCopiedData(rw));
        if (upTo > recorded)
            TRY(emitMoveCheckpoint(hooks.checkpoint, hooks.checkpointWarning,
                                   job.record(recorded, upTo, copied, total), CheckpointFailure::StopsMove));
        recorded = std::max(recorded, upTo);
        return ok();
    };
    CopyChunkHooks chunkHooks;
    chunkHooks.beforeWrite = [&](const CopyChunk& chunk) -> Status {
        // Source bytes below walk-end minus the distance get overwritten; and
        // a resume never has more than maxUnrecordedCopyBytes to redo.
        const uint64_t start = job.walkStart(chunk);
        if (ordered && (start + chunk.size > recorded + job.distance || start - recorded >= maxUnrecordedCopyBytes))
            TRY(recordFlushed(start));
        return ok();
    };
    chunkHooks.written = [&](const CopyChunk& chunk) {
        copied += chunk.size;
        hooks.progress.report(copied);
        if (!ordered)
            emitWarningOnly(hooks, chunkCompleted(chunk.source, chunk.target, chunk.size, copied, total, job.direction));
    };
    const ChunkWalk walk = job.remaining();
    const Status walked = copyChunksPipelined(rw, walk, chunkHooks, job.io, &failure.copy);
    failure.writtenWalkBytes = job.progressBefore(walk, failure.copy.writtenChunks);
    TRY(walked);
    TRY(recordFlushed(ordered ? job.size : recorded));
    emitWarningOnly(hooks, copyCompleted(total, job.direction));
    return ok();
}

// Runs inside the partition, ascending and disjoint.
Status checkRuns(const std::vector<CopyRun>& runs, uint64_t size) {
    uint64_t end = 0;
    for (const CopyRun& r : runs)
        if (r.offset < end || r.offset > size || r.size > size - r.offset)
            return fail(errorf("copy run at %d of %d bytes does not fit the partition", r.offset, r.size));
        else
            end = r.offset + r.size;
    return ok();
}

}  // namespace

MovePartitionCheckpoint moveCheckpoint(const char* name, MoveDirection direction, uint64_t finalOffset) {
    MovePartitionCheckpoint cp;
    cp.Name = name;
    cp.FinalOffset = finalOffset;
    cp.Direction = direction;
    return cp;
}

Status emitMoveCheckpoint(const MoveCheckpointFunc& checkpoint, const MoveCheckpointWarningFunc& warning,
                          const MovePartitionCheckpoint& cp, CheckpointFailure onFailure) {
    if (!checkpoint) return ok();
    Status recorded = checkpoint(cp);
    if (recorded) return ok();
    if (onFailure == CheckpointFailure::StopsMove) return recorded;
    if (warning) warning(cp, recorded.error());
    return ok();
}

uint64_t orderedMoveChunkSize(uint64_t chunkSize, uint64_t originalSize, uint64_t moveOffsetBytes) {
    if (moveOffsetBytes >= originalSize || moveOffsetBytes == 0) return chunkSize;
    return std::min(chunkSize, moveOffsetBytes);
}

Result<uint64_t> movedPartitionOffset(uint64_t originalOffset, uint64_t moveOffsetBytes, MoveDirection direction) {
    switch (direction) {
        case MoveDirection::Left:
            if (originalOffset < moveOffsetBytes) return fail(Error::make("left move crosses disk start"));
            return originalOffset - moveOffsetBytes;
        case MoveDirection::Right:
            if (originalOffset > std::numeric_limits<uint64_t>::max() - moveOffsetBytes)
                return fail(Error::make("right move overflows offset"));
            return originalOffset + moveOffsetBytes;
    }
    return fail(Error::make("unsupported move direction"));
}

uint64_t movePartitionProgressPercent(uint64_t copied, uint64_t total) {
    if (total == 0) return 0;
    if (copied >= total) return 100;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(copied) * 100 / total;
    return scaled > 100 ? 100 : static_cast<uint64_t>(scaled);
}

void movePartitionProgress::report(uint64_t copied) {
    if (!reporter) return;
    const uint64_t percent = movePartitionProgressPercent(copied, total);
    if (percent == lastPercent) return;
    lastPercent = percent;
    reporter(percent);
}

Status movePartitionData(platform::ReaderWriterAt* rw, const moveDataSpec& move, MoveDataFailure* failure) {
    MoveDataFailure ignored;
    MoveDataFailure& stopped = failure != nullptr ? *failure : ignored;
    stopped = MoveDataFailure{.writtenWalkBytes = move.options.resumeCopiedBytes, .copy = {}};
    const uint64_t originalOffset = move.originalOffset, originalSize = move.originalSize;
    const uint64_t moveOffsetBytes = move.moveOffsetBytes, chunkSizeBytes = move.chunkSizeBytes;
    const MoveDirection direction = move.direction;
    const MoveCopyOptions& options = move.options;
    const MoveCheckpointFunc& checkpoint = move.checkpoint;
    const MoveCheckpointWarningFunc& checkpointWarning = move.checkpointWarning;
    if (rw == nullptr) return fail(Error::make("disk reader/writer is nil"));
    if (originalSize == 0) return fail(Error::make("original size cannot be zero"));
    if (moveOffsetBytes == 0) return fail(Error::make("move offset cannot be zero"));
    const uint64_t chunkSize = chunkSizeBytes == 0 ? defaultMoveChunkSizeBytes : chunkSizeBytes;
    if (chunkSize > maxInt64) return fail(errorf("invalid chunk size: %d", chunkSize));
    const uint64_t finalOffset = TRY(movedPartitionOffset(originalOffset, moveOffsetBytes, direction));
    if (options.resumeCopiedBytes > originalSize)
        return fail(errorf("resume progress %d is past the size %d", options.resumeCopiedBytes, originalSize));

    TRY(checkRuns(options.runs, originalSize));

    CopyJob job{.sourceOffset = originalOffset,
                .targetOffset = finalOffset,
                .size = originalSize,
                .distance = moveOffsetBytes,
                .chunkSize = chunkSize,
                // Left moves land every chunk lower than it was read, so walking
                // upwards only overwrites bytes already read; right moves mirror it
                // (move_pipeline.h shows this holds while chunks are read ahead).
                .order = direction == MoveDirection::Left ? CopyOrder::Upwards : CopyOrder::Downwards,
                .direction = direction,
                .options = options,
                .io = CopyIoOptions{.sectorSize = move.sectorSizeBytes, .retry = move.retry}};
    if (options.durability == MoveDurability::Ordered)
        job.chunkSize = orderedMoveChunkSize(chunkSize, originalSize, moveOffsetBytes);

    // Progress counts the bytes to copy, not the partition's size.
    movePartitionProgress progress{job.totalBytes(), UINT64_MAX, move.reporter};
    progress.report(job.doneBytes());

    MovePartitionCheckpoint started = moveCheckpoint("copy_started", direction, finalOffset);
    started.CopiedBytes = job.doneBytes();
    started.TotalBytes = job.totalBytes();
    started.Message = options.startMessage;
    TRY(emitMoveCheckpoint(
        checkpoint, checkpointWarning, started,
        move.checkpointFailuresNonFatal ? CheckpointFailure::WarningOnly : CheckpointFailure::StopsMove));
    return copyRange(*rw, job, CopyHooks{progress, checkpoint, checkpointWarning}, stopped);
}

std::optional<uint64_t> moveRecordedWalkEnd(const MovePartitionCheckpoint& chunk, uint64_t originalOffset,
                                            uint64_t size, MoveDirection direction) {
    if (chunk.SourceOffset < originalOffset) return std::nullopt;
    const uint64_t rel = chunk.SourceOffset - originalOffset;
    if (rel > size || chunk.Bytes > size - rel) return std::nullopt;
    switch (direction) {
        case MoveDirection::Left: return rel + chunk.Bytes;
        case MoveDirection::Right: return size - rel;
    }
    return std::nullopt;
}

void printMovePartitionProgress(uint64_t percent) {
    std::printf("move partition progress: %llu%%\n", static_cast<unsigned long long>(percent));
    std::fflush(stdout);
}

}  // namespace orlix::engine
