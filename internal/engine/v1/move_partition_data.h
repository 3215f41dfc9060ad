// Copying a partition's bytes to a new start on the same disk.
//
// The copy walks the partition in fixed-size chunks in the one order that never
// overwrites source bytes before they were read: upwards for a left move (every
// chunk lands lower than it was read), downwards for a right move. Each chunk is
// read whole into memory before any of it is written, so a move distance
// smaller than a chunk is safe too. Checkpoints before, during and after the
// copy let the operation journal record exactly how far a copy got.
//
// Surviving a power loss. When the distance is smaller than the partition, the
// copy overwrites its own source as it goes. Counting progress in walk order
// (bytes from the head for a left move, from the tail for a right one), the
// chunk ending at progress e overwrites source bytes up to e - distance. The
// ordered copy therefore never writes a chunk with e > D + distance, where D is
// the progress that is both flushed to the device and recorded by the
// "chunk_completed" checkpoints: before such a chunk it flushes the device and
// only then records the chunks written since the last flush. After a power loss
// the source from the recorded progress on is intact, so the copy can go on
// from there (resumeCopiedBytes); bytes already written past it are written
// again. A chunk is never longer than the distance, or it would overwrite its
// own unrecorded source. A distance of many chunks thus costs one flush per
// distance copied; a distance at least the partition's size needs none until
// the end. However far apart, an ordered copy also flushes and records at
// least every maxUnrecordedCopyBytes, so a resume never redoes more.
//
// One "chunk_completed" covers the stretch of the walk one flush made
// durable, from where the last record ended: its offsets are where the
// stretch starts on each side, Bytes its length and CopiedBytes the bytes
// copied when it ends. A record that cannot be made durable stops the copy
// with the recorder's error before the write that needed it.
//
// Copying only what the file system uses. Given runs, the copy walks the same
// range in the same order but writes only the runs; the free stretches
// between them are passed over. The rule above holds unchanged, in walk
// positions: a stretch passed over counts as done, which loses nothing, as
// its bytes are free. TotalBytes and CopiedBytes then count the runs' bytes,
// so a record's Bytes (the stretch, holes included) may exceed what it added
// to CopiedBytes; the walk progress a resume needs is where the last
// recorded stretch ends (moveRecordedWalkEnd). A resume copies the rest of
// the range whole: the half-moved volume cannot be asked which clusters it
// uses.
//
// The mover knows nothing of partitions, file systems or the GPT; the move
// operation validates the move before calling it and rewrites the table after.
// Reading runs ahead on one helper thread (move_pipeline.h), so the device
// must take a read and a write at disjoint offsets at the same time; writes,
// the flush and every hook run on the caller's worker, in chunk order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/move_direction.h"
#include "internal/engine/v1/move_copy_runs.h"
#include "internal/engine/v1/move_pipeline.h"
#include "internal/platform/device.h"

namespace orlix::engine {

// One move checkpoint. The fields a checkpoint does not mention stay 0 or empty.
struct MovePartitionCheckpoint {
    std::string Name;
    uint64_t SourceOffset = 0;  // disk offset the chunk was read from
    uint64_t TargetOffset = 0;  // disk offset the chunk was written to
    uint64_t Bytes = 0;         // length of the chunk
    uint64_t CopiedBytes = 0;   // bytes copied so far
    uint64_t TotalBytes = 0;    // bytes to copy (the partition size)
    uint64_t Percent = 0;       // copy progress 0..100
    uint64_t FinalOffset = 0;   // the partition's new start
    MoveDirectionName Direction;
    std::string Message;
};

// Records a checkpoint; an error means it could not be recorded.
using MoveCheckpointFunc = std::function<Status(const MovePartitionCheckpoint&)>;
// Told about a checkpoint that could not be recorded while the move goes on.
using MoveCheckpointWarningFunc = std::function<void(const MovePartitionCheckpoint&, const Error&)>;
// Receives the copy progress in whole percents.
using movePartitionProgressReporter = std::function<void(uint64_t percent)>;

// What a checkpoint that cannot be recorded does to the move.
enum class CheckpointFailure {
    StopsMove,    // the recorder's error is returned unchanged
    WarningOnly,  // the error goes to the warning hook and the move goes on
};

// A checkpoint with only its name, direction and (when known) final offset.
MovePartitionCheckpoint moveCheckpoint(const char* name, MoveDirection direction, uint64_t finalOffset = 0);

// Passes `cp` to `checkpoint` (nothing happens without one). A recording
// error is returned for StopsMove; for WarningOnly it is handed to `warning`
// (when present) and ok() is returned.
[[nodiscard]] Status emitMoveCheckpoint(const MoveCheckpointFunc& checkpoint, const MoveCheckpointWarningFunc& warning,
                                        const MovePartitionCheckpoint& cp, CheckpointFailure onFailure);

inline constexpr uint64_t defaultMoveChunkSizeBytes = 16ull * 1024 * 1024;
// The most an ordered copy writes between two records.
inline constexpr uint64_t maxUnrecordedCopyBytes = 1024ull * 1024 * 1024;

// The partition's start after the move: "left move crosses disk start",
// or "right move overflows offset".
[[nodiscard]] Result<uint64_t> movedPartitionOffset(uint64_t originalOffset, uint64_t moveOffsetBytes,
                                                    MoveDirection direction);

// Copy progress: 0 for an empty total, 100 once everything is copied,
// otherwise the floor of copied*100/total.
uint64_t movePartitionProgressPercent(uint64_t copied, uint64_t total);

// Passes a percent to the reporter only when it differs from the last one.
struct movePartitionProgress {
    uint64_t total = 0;
    uint64_t lastPercent = UINT64_MAX;
    movePartitionProgressReporter reporter;

    void report(uint64_t copied);
};

enum class MoveDurability {
    Ordered,    // as described at the top; every real move
    Unordered,  // one flush at the end, a warning-only record per chunk as written (for comparison in benchmarks)
};

struct MoveCopyOptions {
    MoveCopyOptions() = default;
    constexpr MoveCopyOptions(uint64_t resume, MoveDurability order) : resumeCopiedBytes(resume), durability(order) {}

    // Progress in walk order already copied and recorded by an earlier,
    // interrupted run; the copy goes on from there.
    uint64_t resumeCopiedBytes = 0;
    MoveDurability durability = MoveDurability::Ordered;
    // The partition-relative runs to copy (moveCopyRuns), ascending and
    // disjoint; empty copies every byte. Runs before the resumed progress
    // are left out.
    std::vector<CopyRun> runs;
    // The "copy_started" record's message: which bytes the copy takes.
    std::string startMessage;
};

// The walk progress at the end of a recorded "chunk_completed" stretch of a
// move of `size` bytes from `originalOffset`; nullopt when the record lies
// outside the partition.
std::optional<uint64_t> moveRecordedWalkEnd(const MovePartitionCheckpoint& chunk, uint64_t originalOffset,
                                            uint64_t size, MoveDirection direction);

// The chunk an ordered copy uses: never longer than the distance when the
// source and target overlap.
uint64_t orderedMoveChunkSize(uint64_t chunkSize, uint64_t originalSize, uint64_t moveOffsetBytes);

// One data move: `originalSize` bytes at `originalOffset` by
// `moveOffsetBytes` towards the disk start ("left") or end ("right").
struct moveDataSpec {
    uint64_t originalOffset = 0;
    uint64_t originalSize = 0;
    uint64_t moveOffsetBytes = 0;
    uint64_t chunkSizeBytes = 0;                  // 0: 16 MiB
    // The disk's logical sector size: the unit in which a chunk that cannot
    // be read is searched for its bad sectors (0: fallbackSectorPassBytes).
    uint32_t sectorSizeBytes = 0;
    MoveDirection direction = MoveDirection::Left;
    movePartitionProgressReporter reporter = {};  // hooks may be empty
    MoveCheckpointFunc checkpoint = {};
    MoveCheckpointWarningFunc checkpointWarning = {};
    bool checkpointFailuresNonFatal = false;
    MoveCopyOptions options = {};
    IoRetryPolicy retry = {};  // how often a failed chunk read or write is tried again
};

// How far a failed data move got, for the caller that undoes or reports it.
struct MoveDataFailure {
    // The walk progress (counted as resumeCopiedBytes is: from the head for a
    // left move, from the tail for a right one) up to which every byte to
    // copy reached the device, the resumed progress included; the whole size
    // when the copy failed after its last chunk. Beyond it nothing was
    // written by this call, except a failed chunk's target when
    // `copy.writeFailed`.
    uint64_t writtenWalkBytes = 0;
    // The chunks of this call's walk (the part left after the resumed
    // progress), the chunk it stopped at, and why.
    CopyFailure copy;
};

// Moves the data the record names. A failure to
// record "copy_started" stops the copy before any byte moved when
// `checkpointFailuresNonFatal` is false; an ordered copy's "chunk_completed"
// records always stop it; both errors are returned unchanged. Copy errors
// come from the first failing chunk. A
// device that can flush is flushed after the last chunk, before
// "copy_completed", and by an ordered copy where its source would otherwise be
// overwritten ("flush copied data: %w"). A resumed copy may start at any progress
// up to the size ("resume progress %d is past the size %d" otherwise); its
// "copy_started" carries the resumed bytes in CopiedBytes. Runs outside the
// partition, overlapping or out of order fail with "copy run at %d of %d
// bytes does not fit the partition" before anything is recorded.
// Failed transfers are retried (`retry`, `sectorSizeBytes`); one that keeps
// failing gives the error of copyChunksPipelined (errUnreadableSource,
// errDestinationWriteFailed). On any failure `*failure` (when given) says
// how far the writes got; it is reset first, and holds the resumed progress
// when nothing was copied.
[[nodiscard]] Status movePartitionData(platform::ReaderWriterAt* rw, const moveDataSpec& move,
                                       MoveDataFailure* failure = nullptr);

// The console reporter used when a move is given no progress function:
// "move partition progress: %d%%" on standard output.
void printMovePartitionProgress(uint64_t percent);

}  // namespace orlix::engine
