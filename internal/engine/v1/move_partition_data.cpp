#include "internal/engine/v1/move_partition_data.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "internal/base/format.h"

namespace orlix::engine {

const Error errEOF = Error::make("EOF");
const Error errUnexpectedEOF = Error::make("unexpected EOF");
const Error errShortWrite = Error::make("short write");

namespace {

constexpr uint64_t maxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Raw disk handles want transfers from sector-aligned memory; 4096 covers
// every sector size in use.
constexpr size_t chunkBufferAlignment = 4096;

struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{chunkBufferAlignment}); }
};

// The one chunk held in memory. It is reused from chunk to chunk, which keeps
// the copy from paying a fresh allocation (and the kernel's page zeroing) per
// chunk; it only grows when a larger chunk comes.
class ChunkBuffer {
public:
    Result<std::span<std::byte>> get(uint64_t size) {
        if (size > capacity_) {
            data_.reset();
            capacity_ = 0;
            auto* p =
                static_cast<std::byte*>(::operator new[](size, std::align_val_t{chunkBufferAlignment}, std::nothrow));
            if (p == nullptr) return fail(errorf("allocate chunk buffer of %d bytes: out of memory", size));
            data_.reset(p);
            capacity_ = size;
        }
        return std::span<std::byte>(data_.get(), size);
    }

private:
    std::unique_ptr<std::byte[], AlignedDelete> data_;
    uint64_t capacity_ = 0;
};

struct CopyHooks {
    movePartitionProgress& progress;
    const MoveCheckpointFunc& checkpoint;
    const MoveCheckpointWarningFunc& checkpointWarning;
};

// Per-chunk checkpoints never stop the copy.
void emitWarningOnly(const CopyHooks& hooks, const MovePartitionCheckpoint& cp) {
    (void)emitMoveCheckpoint(hooks.checkpoint, hooks.checkpointWarning, cp, CheckpointFailure::WarningOnly);
}

Status copyChunk(ReaderWriterAt& rw, ChunkBuffer& buffer, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size) {
    if (size > maxInt64) return fail(errorf("chunk size %d overflows int", size));
    std::span<std::byte> chunk = TRY(buffer.get(size));
    if (Status s = readFullAt(rw, chunk, sourceOffset); !s)
        return fail(errorf("read chunk at %d: %w", sourceOffset, s.error()));
    if (Status s = writeFullAt(rw, chunk, targetOffset); !s)
        return fail(errorf("write chunk at %d: %w", targetOffset, s.error()));
    return ok();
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

// Left moves: every chunk lands lower than it was read, so walking upwards
// only overwrites bytes that were already read.
Status copyRangeForward(ReaderWriterAt& rw, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size,
                        uint64_t chunkSize, const CopyHooks& hooks, std::string_view direction) {
    ChunkBuffer buffer;
    uint64_t copied = 0;
    while (copied < size) {
        const uint64_t n = std::min(chunkSize, size - copied);
        const uint64_t source = sourceOffset + copied;
        const uint64_t target = targetOffset + copied;
        TRY(copyChunk(rw, buffer, source, target, n));
        copied += n;
        hooks.progress.report(copied);
        emitWarningOnly(hooks, chunkCompleted(source, target, n, copied, size, direction));
    }
    TRY(flushCopiedData(rw));
    emitWarningOnly(hooks, copyCompleted(size, direction));
    return ok();
}

// Right moves: every chunk lands higher, so walking downwards from the tail
// does the same. The first chunk is the tail, the last the head.
Status copyRangeBackward(ReaderWriterAt& rw, uint64_t sourceOffset, uint64_t targetOffset, uint64_t size,
                         uint64_t chunkSize, const CopyHooks& hooks, std::string_view direction) {
    ChunkBuffer buffer;
    uint64_t remaining = size;
    uint64_t copied = 0;
    while (remaining > 0) {
        const uint64_t n = std::min(chunkSize, remaining);
        const uint64_t start = remaining - n;
        const uint64_t source = sourceOffset + start;
        const uint64_t target = targetOffset + start;
        TRY(copyChunk(rw, buffer, source, target, n));
        copied += n;
        hooks.progress.report(copied);
        emitWarningOnly(hooks, chunkCompleted(source, target, n, copied, size, direction));
        remaining -= n;
    }
    TRY(flushCopiedData(rw));
    emitWarningOnly(hooks, copyCompleted(size, direction));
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
