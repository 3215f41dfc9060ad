// Finishing a partition move that a power loss interrupted during its GPT
// commit, after the data copy had completed and been flushed. (A move
// interrupted during its copy goes through MovePartition again, with
// MovePartitionRequest::Copy.resumeCopiedBytes set.)
#pragma once

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_windows.h"

namespace orlix::engine {

// Rewrites both GPT copies with the partition at its new range (either copy
// may already hold it), makes the system re-read the disk and verifies the
// partition at its new place, with the checkpoints of a commit from
// "gpt_commit_started" on. No volume is locked: only the table sectors, which
// lie outside every partition, are written. The partition is found at its
// old or its new place; the request is the move's as first made.
[[nodiscard]] Result<MovePartitionResult> CompleteInterruptedMoveCommit(const MovePartitionRequest& request);

}  // namespace orlix::engine
