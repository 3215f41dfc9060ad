#include "internal/engine/v1/move_rollback.h"

#include "internal/base/format.h"

namespace orlix::engine {

moveRollbackRegion moveRollbackRegionOf(uint64_t originalOffset, uint64_t size, uint64_t distance,
                                        MoveDirection direction, uint64_t writtenWalkBytes) {
    moveRollbackRegion r;
    r.distance = distance;
    const uint64_t written = std::min(writtenWalkBytes, size);
    if (written <= distance) {
        r.to = originalOffset;
        r.from = direction == MoveDirection::Left ? originalOffset - distance : originalOffset + distance;
        r.direction = direction == MoveDirection::Left ? MoveDirection::Right : MoveDirection::Left;
        return r;
    }
    r.size = written - distance;
    if (direction == MoveDirection::Left) {
        // The head of the source was overwritten; its bytes sit d lower.
        r.to = originalOffset;
        r.from = originalOffset - distance;
        r.direction = MoveDirection::Right;
    } else {
        // The tail of the source was overwritten; its bytes sit d higher.
        r.to = originalOffset + size - r.size;
        r.from = r.to + distance;
        r.direction = MoveDirection::Left;
    }
    return r;
}

uint64_t moveFailureWrittenWalkBytes(const MoveDataFailure& failure, uint64_t originalOffset, uint64_t size,
                                     MoveDirection direction) {
    if (!failure.copy.writeFailed || !failure.copy.failedChunk) return failure.writtenWalkBytes;
    const CopyChunk& c = *failure.copy.failedChunk;
    const uint64_t rel = c.source - originalOffset;
    const uint64_t end = direction == MoveDirection::Left ? rel + c.size : size - rel;
    return std::max(failure.writtenWalkBytes, end);
}

Status rollBackMoveCopy(platform::ReaderWriterAt& rw, const moveRollbackJob& job) {
    const moveRollbackRegion& region = job.region;
    auto started = [&] {
        MovePartitionCheckpoint cp = moveCheckpoint(checkpointRollbackStarted, region.direction, region.to);
        cp.SourceOffset = region.from;
        cp.TargetOffset = region.to;
        cp.Bytes = region.size;
        cp.TotalBytes = region.size;
        cp.CopiedBytes = job.resumedBytes;
        cp.Message = job.why;
        return cp;
    };
    if (region.size > 0) {
        // The undo is a move of its own; its records are renamed so that a
        // later run tells them from the move's.
        MoveCheckpointFunc renamed = [&](const MovePartitionCheckpoint& cp) -> Status {
            if (cp.Name == "copy_started") {
                if (job.resumedBytes != 0) return ok();
                return emitMoveCheckpoint(job.checkpoint, job.checkpointWarning, started(),
                                          CheckpointFailure::StopsMove);
            }
            if (cp.Name == "copy_completed") return ok();
            MovePartitionCheckpoint copy = cp;
            if (cp.Name == "chunk_completed") copy.Name = checkpointRollbackChunkCompleted;
            return emitMoveCheckpoint(job.checkpoint, job.checkpointWarning, copy, CheckpointFailure::StopsMove);
        };
        moveDataSpec undo;
        undo.originalOffset = region.from;
        undo.originalSize = region.size;
        undo.moveOffsetBytes = region.distance;
        undo.chunkSizeBytes = job.chunkSizeBytes;
        undo.sectorSizeBytes = job.sectorSizeBytes;
        undo.direction = region.direction;
        undo.checkpoint = renamed;
        undo.checkpointWarning = job.checkpointWarning;
        undo.options.resumeCopiedBytes = job.resumedBytes;
        undo.retry = job.retry;
        TRY(movePartitionData(&rw, undo));
    } else if (job.resumedBytes == 0) {
        TRY(emitMoveCheckpoint(job.checkpoint, job.checkpointWarning, started(), CheckpointFailure::StopsMove));
    }
    MovePartitionCheckpoint done = moveCheckpoint(checkpointRollbackCompleted, region.direction, region.to);
    done.CopiedBytes = region.size;
    done.TotalBytes = region.size;
    done.Percent = 100;
    done.Message = job.why;
    return emitMoveCheckpoint(job.checkpoint, job.checkpointWarning, done, CheckpointFailure::StopsMove);
}

std::optional<uint64_t> moveRollbackRecordedWalkEnd(const MovePartitionCheckpoint& chunk,
                                                    const moveRollbackRegion& region) {
    return moveRecordedWalkEnd(chunk, region.from, region.size, region.direction);
}

moveRollbackRegion moveRollbackRegionFromRecord(const MovePartitionCheckpoint& started) {
    moveRollbackRegion r;
    r.from = started.SourceOffset;
    r.to = started.TargetOffset;
    r.size = started.Bytes;
    r.distance = r.from > r.to ? r.from - r.to : r.to - r.from;
    r.direction = started.Direction.value().value_or(r.from > r.to ? MoveDirection::Left : MoveDirection::Right);
    return r;
}

Error moveUndoneError(const std::string& label, const Error& cause) {
    return errorf(
        "partition %s was not moved: %w; the copy was undone, so the partition is where it was and unchanged; the "
        "disk needs a check (for example chkdsk /r in Windows) before trying again",
        label, cause);
}

}  // namespace orlix::engine
