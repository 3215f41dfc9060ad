#include "internal/engine/v1/move_partition_data.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_pipeline.h"

namespace orlix::engine {

const Error errEOF = Error::make("EOF");
const Error errUnexpectedEOF = Error::make("unexpected EOF");
const Error errShortWrite = Error::make("short write");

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
                                       std::string_view direction) {
    MovePartitionCheckpoint cp;
    cp.Name = "chunk_completed";
    cp.SourceOffset = source;
    cp.TargetOffset = target;
    cp.Bytes = n;
    cp.CopiedBytes = copied;
    cp.TotalBytes = size;
    cp.Percent = movePartitionProgressPercent(copied, size);
    cp.Direction = std::string(direction);
    return cp;
}

// The copied bytes reach the disk before the copy counts as complete, so the
// partition table that is rewritten next never points at data still held in
// a cache. Devices without a flush are taken as they are.
Status flushCopiedData(ReaderWriterAt& rw) {
    if (auto* syncer = dynamic_cast<GptCommitSyncer*>(&rw))
        if (Status s = syncer->sync(); !s) return fail(errorf("flush copied data: %w", s.error()));
    return ok();
}

MovePartitionCheckpoint copyCompleted(uint64_t size, std::string_view direction) {
    MovePartitionCheckpoint cp = moveCheckpoint("copy_completed", direction);
    cp.CopiedBytes = size;
    cp.TotalBytes = size;
    cp.Percent = 100;
    return cp;
}

// One copy: the whole partition's place before and after, the chunk, and how
// far an earlier run got.
struct CopyJob {
    uint64_t sourceOffset = 0;  // the partition's start before the move
    uint64_t targetOffset = 0;  // and after it
    uint64_t size = 0;
    uint64_t distance = 0;
    uint64_t chunkSize = 0;
    CopyOrder order = CopyOrder::Upwards;
    std::string_view direction;
    MoveCopyOptions options;

    // The part still to copy, in walk order.
    ChunkWalk remaining() const {
        const uint64_t done = options.resumeCopiedBytes;
        const uint64_t skip = order == CopyOrder::Upwards ? done : 0;  // downwards the tail is done
        return ChunkWalk(sourceOffset + skip, targetOffset + skip, size - done, chunkSize, order);
    }
};

// The run of chunks written since the last record, as one "chunk_completed":
// offsets where the run starts on both sides, its length, and the progress
// at its end.
class UnrecordedRun {
public:
    void add(const CopyChunk& chunk) {
        source_ = bytes_ == 0 ? chunk.source : std::min(source_, chunk.source);
        target_ = bytes_ == 0 ? chunk.target : std::min(target_, chunk.target);
        bytes_ += chunk.size;
    }
    bool empty() const { return bytes_ == 0; }
    MovePartitionCheckpoint record(uint64_t copied, const CopyJob& job) const {
        return chunkCompleted(source_, target_, bytes_, copied, job.size, job.direction);
    }
    void clear() { bytes_ = 0; }

private:
    uint64_t source_ = 0, target_ = 0, bytes_ = 0;
};

// Walks the remaining chunks. An ordered copy records the chunks written
// since the last flush as one run once the next flush made them durable; see
// the header for when it must flush. A record that cannot be made durable
// stops the copy before the write that would need it.
Status copyRange(ReaderWriterAt& rw, const CopyJob& job, const CopyHooks& hooks) {
    const bool ordered = job.options.durability == MoveDurability::Ordered;
    uint64_t walked = job.options.resumeCopiedBytes;   // written, in walk order
    uint64_t recorded = job.options.resumeCopiedBytes;  // flushed and recorded
    UnrecordedRun unrecorded;

    auto recordFlushed = [&]() -> Status {
        TRY(flushCopiedData(rw));
        if (!unrecorded.empty())
            TRY(emitMoveCheckpoint(hooks.checkpoint, hooks.checkpointWarning, unrecorded.record(walked, job),
                                   CheckpointFailure::StopsMove));
        unrecorded.clear();
        recorded = walked;
        return ok();
    };
    CopyChunkHooks chunkHooks;
    chunkHooks.beforeWrite = [&](const CopyChunk& chunk) -> Status {
        // Source bytes below walk-end minus the distance get overwritten; and
        // a resume never has more than maxUnrecordedCopyBytes to redo.
        if (ordered && (walked + chunk.size > recorded + job.distance || walked - recorded >= maxUnrecordedCopyBytes))
            TRY(recordFlushed());
        return ok();
    };
    chunkHooks.written = [&](const CopyChunk& chunk) {
        walked += chunk.size;
        hooks.progress.report(walked);
        if (ordered)
            unrecorded.add(chunk);
        else
            emitWarningOnly(hooks,
                            chunkCompleted(chunk.source, chunk.target, chunk.size, walked, job.size, job.direction));
    };
    TRY(copyChunksPipelined(rw, job.remaining(), chunkHooks));
    TRY(recordFlushed());
    emitWarningOnly(hooks, copyCompleted(job.size, job.direction));
    return ok();
}

}  // namespace

IoCount DiskReaderWriter::readAt(std::span<std::byte> buffer, int64_t offset) {
    Result<size_t> n = disk_.readAt(buffer, static_cast<uint64_t>(offset));
    if (!n) return IoCount{0, n.error()};
    return IoCount{*n, std::nullopt};
}

IoCount DiskReaderWriter::writeAt(std::span<const std::byte> data, int64_t offset) {
    Result<size_t> n = disk_.writeAt(data, static_cast<uint64_t>(offset));
    if (!n) return IoCount{0, n.error()};
    return IoCount{*n, std::nullopt};
}

Status DiskReaderWriter::sync() { return disk_.sync(); }

IoCount PlatformReader::readAt(std::span<std::byte> buffer, int64_t offset) {
    Result<size_t> n = reader_.readAt(buffer, static_cast<uint64_t>(offset));
    if (!n) return IoCount{0, n.error()};
    return IoCount{*n, std::nullopt};
}

Status readFullAt(ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset) {
    if (offset > maxInt64) return fail(errorf("offset %d overflows int64", offset));
    size_t filled = 0;
    while (filled < buffer.size()) {
        const uint64_t at = offset + filled;
        if (at > maxInt64) return fail(errorf("offset %d overflows int64", at));
        IoCount r = reader.readAt(buffer.subspan(filled), static_cast<int64_t>(at));
        filled += std::min(r.count, buffer.size() - filled);
        if (r.error) {
            if (r.error->is(errEOF) && filled == buffer.size()) return ok();
            return fail(*r.error);
        }
        if (r.count == 0) return fail(errUnexpectedEOF);
    }
    return ok();
}

Status readFullAt(platform::ReaderAt& reader, std::span<std::byte> buffer, uint64_t offset) {
    PlatformReader adapted(reader);
    return readFullAt(adapted, buffer, offset);
}

Status writeFullAt(WriterAt& writer, std::span<const std::byte> data, uint64_t offset) {
    if (offset > maxInt64) return fail(errorf("offset %d overflows int64", offset));
    size_t written = 0;
    while (written < data.size()) {
        const uint64_t at = offset + written;
        if (at > maxInt64) return fail(errorf("offset %d overflows int64", at));
        IoCount w = writer.writeAt(data.subspan(written), static_cast<int64_t>(at));
        if (w.error) return fail(*w.error);
        if (w.count == 0) return fail(errShortWrite);
        written += std::min(w.count, data.size() - written);
    }
    return ok();
}

MovePartitionCheckpoint moveCheckpoint(const char* name, std::string_view direction, uint64_t finalOffset) {
    MovePartitionCheckpoint cp;
    cp.Name = name;
    cp.FinalOffset = finalOffset;
    cp.Direction = std::string(direction);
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

Result<uint64_t> movedPartitionOffset(uint64_t originalOffset, uint64_t moveOffsetBytes, std::string_view direction) {
    if (direction == "left") {
        if (originalOffset < moveOffsetBytes) return fail(Error::make("left move crosses disk start"));
        return originalOffset - moveOffsetBytes;
    }
    if (direction == "right") {
        if (originalOffset > std::numeric_limits<uint64_t>::max() - moveOffsetBytes)
            return fail(Error::make("right move overflows offset"));
        return originalOffset + moveOffsetBytes;
    }
    return fail(errorf("unsupported move direction: %q", direction));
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

Status movePartitionData(ReaderWriterAt* rw, uint64_t originalOffset, uint64_t originalSize, uint64_t moveOffsetBytes,
                         uint64_t chunkSizeBytes, std::string_view direction,
                         const movePartitionProgressReporter& reporter, const MoveCheckpointFunc& checkpoint,
                         const MoveCheckpointWarningFunc& checkpointWarning, bool checkpointFailuresNonFatal,
                         const MoveCopyOptions& options) {
    if (rw == nullptr) return fail(Error::make("disk reader/writer is nil"));
    if (originalSize == 0) return fail(Error::make("original size cannot be zero"));
    if (moveOffsetBytes == 0) return fail(Error::make("move offset cannot be zero"));
    const uint64_t chunkSize = chunkSizeBytes == 0 ? defaultMoveChunkSizeBytes : chunkSizeBytes;
    if (chunkSize > maxInt64) return fail(errorf("invalid chunk size: %d", chunkSize));
    const uint64_t finalOffset = TRY(movedPartitionOffset(originalOffset, moveOffsetBytes, direction));
    if (options.resumeCopiedBytes > originalSize)
        return fail(errorf("resume progress %d is past the size %d", options.resumeCopiedBytes, originalSize));

    movePartitionProgress progress{originalSize, UINT64_MAX, reporter};
    progress.report(options.resumeCopiedBytes);

    MovePartitionCheckpoint started = moveCheckpoint("copy_started", direction, finalOffset);
    started.CopiedBytes = options.resumeCopiedBytes;
    started.TotalBytes = originalSize;
    TRY(emitMoveCheckpoint(checkpoint, checkpointWarning, started,
                           checkpointFailuresNonFatal ? CheckpointFailure::WarningOnly : CheckpointFailure::StopsMove));

    CopyJob job{.sourceOffset = originalOffset,
                .targetOffset = finalOffset,
                .size = originalSize,
                .distance = moveOffsetBytes,
                .chunkSize = chunkSize,
                // Left moves land every chunk lower than it was read, so walking
                // upwards only overwrites bytes already read; right moves mirror it
                // (move_pipeline.h shows this holds while chunks are read ahead).
                .order = direction == "left" ? CopyOrder::Upwards : CopyOrder::Downwards,
                .direction = direction,
                .options = options};
    if (options.durability == MoveDurability::Ordered)
        job.chunkSize = orderedMoveChunkSize(chunkSize, originalSize, moveOffsetBytes);
    return copyRange(*rw, job, CopyHooks{progress, checkpoint, checkpointWarning});
}

void printMovePartitionProgress(uint64_t percent) {
    std::printf("move partition progress: %llu%%\n", static_cast<unsigned long long>(percent));
    std::fflush(stdout);
}

}  // namespace orlix::engine
