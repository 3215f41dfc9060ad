// Undoing a move whose copy cannot go on: a source range that stays
// unreadable, or a destination write that keeps failing.
//
// What the copy left. A move by distance d walks the partition (upwards for
// a left move, downwards for a right one) and has written the first W bytes
// of its walk, each at its new place. Where the new place overlaps the old
// one, those writes overwrote the first W - d bytes of the walk's source
// side; when W <= d nothing of the source was overwritten. Every overwritten
// source byte's original value is still on the disk: it was copied, before
// being overwritten, to the place d bytes towards the move, and no later
// write lands there (each destination byte is written once). For a used-only
// copy the same holds for every used cluster; free clusters get whatever the
// destination holds, which the file system never reads.
//
// The undo is therefore a copy of those W - d bytes from their new place
// back to their old one: a move of that region by d in the opposite
// direction, with the same ordered writes, flushes and records as any move,
// so that a power loss while undoing is resumed by the next run from its
// last record. The GPT entry never changes. Records: "rollback_started"
// (the region, and in Message why the move stopped), "rollback_chunk_completed"
// as the undo's stretches are flushed, then "rollback_completed", after
// which the move is no longer in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/move_direction.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/platform/device.h"

namespace orlix::engine {

inline constexpr const char* checkpointRollbackStarted = "rollback_started";
inline constexpr const char* checkpointRollbackChunkCompleted = "rollback_chunk_completed";
inline constexpr const char* checkpointRollbackCompleted = "rollback_completed";

// The bytes to copy back: `size` bytes from `from` (their new place) to
// `to` (where they were), a move of `distance` bytes in `direction`.
struct moveRollbackRegion {
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t size = 0;  // 0: nothing of the source was overwritten
    uint64_t distance = 0;
    MoveDirection direction = MoveDirection::Left;
    bool operator==(const moveRollbackRegion&) const = default;
};

// The region a move of the partition at `originalOffset` of `size` bytes by
// `distance` in `direction` must copy back after writing the first
// `writtenWalkBytes` of its walk (counted as MoveDataFailure counts them).
moveRollbackRegion moveRollbackRegionOf(uint64_t originalOffset, uint64_t size, uint64_t distance,
                                        MoveDirection direction, uint64_t writtenWalkBytes);

// How far a failed copy's writes reach in its walk: its written progress, or
// the end of the chunk whose write failed (which may hold any part of it).
uint64_t moveFailureWrittenWalkBytes(const MoveDataFailure& failure, uint64_t originalOffset, uint64_t size,
                                     MoveDirection direction);

struct moveRollbackJob {
    moveRollbackRegion region;
    uint64_t chunkSizeBytes = 0;   // 0: 16 MiB
    uint32_t sectorSizeBytes = 0;  // the disk's logical sector size
    uint64_t resumedBytes = 0;     // the undo's own recorded progress, when resumed
    std::string why;               // the text of the failure that stopped the move
    IoRetryPolicy retry = {};
    MoveCheckpointFunc checkpoint;
    MoveCheckpointWarningFunc checkpointWarning;
};

// Copies the region back and records it as above ("rollback_started" only
// when not resumed). Every record stops the undo when it cannot be made
// durable, with the recorder's error; a copy error is returned as is. On
// success the source is as it was before the move began.
[[nodiscard]] Status rollBackMoveCopy(platform::ReaderWriterAt& rw, const moveRollbackJob& job);

// The undo's walk progress at the end of a recorded
// "rollback_chunk_completed" stretch of `region`; nullopt outside it.
std::optional<uint64_t> moveRollbackRecordedWalkEnd(const MovePartitionCheckpoint& chunk,
                                                    const moveRollbackRegion& region);

// The region a "rollback_started" record names.
moveRollbackRegion moveRollbackRegionFromRecord(const MovePartitionCheckpoint& started);

// The error a move that was undone ends with: it names the partition (its
// drive letter and GUID as `label` gives them), says where it is, and what
// the disk needs, around the failure that stopped the move.
Error moveUndoneError(const std::string& label, const Error& cause);

}  // namespace orlix::engine
