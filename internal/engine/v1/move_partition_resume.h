// Finishing a partition move that a power loss interrupted during its GPT
// commit, after the data copy had completed and been flushed. (A move
// interrupted during its copy goes through MovePartition again, with
// MovePartitionRequest::Copy.resumeCopiedBytes set.)
#pragma once

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/move_rollback.h"

namespace orlix::engine {

// Brings the volume's boot sectors at the new place to it, as the move does
// before its commit ("boot_sectors_updated"; a field already at the new
// place is left alone), then rewrites both GPT copies with the partition at
// its new range (either copy may already hold it), makes the system re-read
// the disk and verifies the partition at its new place, with the checkpoints
// of a commit from "gpt_commit_started" on. Only a boot sector still to
// change takes the volume's lock first; the table sectors lie outside every
// partition and need none. The partition is found at its old or its new
// place; the request is the move's as first made. The result carries the
// boot sectors' notes and warnings as MovePartition's does.
[[nodiscard]] Result<MovePartitionResult> CompleteInterruptedMoveCommit(const MovePartitionRequest& request);

// Finishes undoing a move whose copy could not go on (move_rollback.h), after
// a power loss cut the undo short: the partition's volume is locked again,
// the region is copied back from `resumedBytes` of its walk on, and the
// undo's end recorded. Answers the error the move ends with, `why` being the
// text of the failure that stopped it; or the undo's own error.
[[nodiscard]] Status ResumeMoveRollback(const MovePartitionRequest& request, const moveRollbackRegion& region,
                                        uint64_t resumedBytes, const std::string& why);

}  // namespace orlix::engine
