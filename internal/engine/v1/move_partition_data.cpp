#include "internal/engine/v1/move_partition_data.h"

#include <cstdio>
#include <limits>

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

// Per-chunk checkpoints never stop the copy.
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
    MovePartitionCheckpoint cp;
    cp.Name = "copy_completed";
    cp.CopiedBytes = size;
    cp.TotalBytes = size;
    cp.Percent = 100;
    cp.Direction = std::string(direction);
    return cp;
}

// Copies the chunks in `order`, then flushes. The per-chunk hooks run here on
// the caller's thread, in order, while the next chunks are being read.
Status copyRange(ReaderWriterAt& rw, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size, uint64_t chunkSize,
                 CopyOrder order, const CopyHooks& hooks, std::string_view direction) {
    const ChunkWalk walk(sourceOffset, targetOffset, size, chunkSize, order);
    uint64_t copied = 0;
    TRY(copyChunksPipelined(rw, walk, [&](const CopyChunk& chunk) {
        copied += chunk.size;
        hooks.progress.report(copied);
        emitWarningOnly(hooks, chunkCompleted(chunk.source, chunk.target, chunk.size, copied, size, direction));
    }));
    TRY(flushCopiedData(rw));
    emitWarningOnly(hooks, copyCompleted(size, direction));
    return ok();
}

// Left moves: every chunk lands lower than it was read, so walking upwards
// only overwrites bytes that were already read (move_pipeline.h shows this
// still holds while later chunks are read ahead).
Status copyRangeForward(ReaderWriterAt& rw, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size,
                        uint64_t chunkSize, const CopyHooks& hooks, std::string_view direction) {
    return copyRange(rw, sourceOffset, targetOffset, size, chunkSize, CopyOrder::Upwards, hooks, direction);
}

// Right moves: every chunk lands higher, so walking downwards from the tail
// does the same. The first chunk is the tail, the last the head.
Status copyRangeBackward(ReaderWriterAt& rw, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size,
                         uint64_t chunkSize, const CopyHooks& hooks, std::string_view direction) {
    return copyRange(rw, sourceOffset, targetOffset, size, chunkSize, CopyOrder::Downwards, hooks, direction);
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

Status emitMoveCheckpoint(const MoveCheckpointFunc& checkpoint, const MoveCheckpointWarningFunc& warning,
                          const MovePartitionCheckpoint& cp, CheckpointFailure onFailure) {
    if (!checkpoint) return ok();
    Status recorded = checkpoint(cp);
    if (recorded) return ok();
    if (onFailure == CheckpointFailure::StopsMove) return recorded;
    if (warning) warning(cp, recorded.error());
    return ok();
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
                         const MoveCheckpointWarningFunc& checkpointWarning, bool checkpointFailuresNonFatal) {
    if (rw == nullptr) return fail(Error::make("disk reader/writer is nil"));
    if (originalSize == 0) return fail(Error::make("original size cannot be zero"));
    if (moveOffsetBytes == 0) return fail(Error::make("move offset cannot be zero"));
    const uint64_t chunkSize = chunkSizeBytes == 0 ? defaultMoveChunkSizeBytes : chunkSizeBytes;
    if (chunkSize > maxInt64) return fail(errorf("invalid chunk size: %d", chunkSize));
    const uint64_t finalOffset = TRY(movedPartitionOffset(originalOffset, moveOffsetBytes, direction));

    movePartitionProgress progress{originalSize, UINT64_MAX, reporter};
    progress.report(0);

    MovePartitionCheckpoint started;
    started.Name = "copy_started";
    started.TotalBytes = originalSize;
    started.FinalOffset = finalOffset;
    started.Direction = std::string(direction);
    TRY(emitMoveCheckpoint(checkpoint, checkpointWarning, started,
                           checkpointFailuresNonFatal ? CheckpointFailure::WarningOnly : CheckpointFailure::StopsMove));

    const CopyHooks hooks{progress, checkpoint, checkpointWarning};
    if (direction == "left")
        return copyRangeForward(*rw, originalOffset, finalOffset, originalSize, chunkSize, hooks, direction);
    if (direction == "right")
        return copyRangeBackward(*rw, originalOffset, finalOffset, originalSize, chunkSize, hooks, direction);
    return fail(errorf("unsupported move direction: %q", direction));
}

void printMovePartitionProgress(uint64_t percent) {
    std::printf("move partition progress: %llu%%\n", static_cast<unsigned long long>(percent));
    std::fflush(stdout);
}

}  // namespace orlix::engine
