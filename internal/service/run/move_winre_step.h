// A move's follow-up on the installed Windows: once the partition's new
// place is committed, WinRE's registration (ReAgent.xml, winre_update.h) is
// made to name it. It happens once per move: the outcome is journalled as
// the move checkpoint "winre_updated", and a step whose record already holds
// that checkpoint (a run resumed after it) is not updated again. A failure is
// journalled as "winre_update_failed" and tried again by a resumed run; the
// rewrite changes nothing once the file names the new place.
//
// Runs on the executor's worker, after the move returned and its locks are
// released.
#pragma once

#include "internal/engine/v1/move_partition_windows.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

// For a move step whose commit `moved` reports: updates the registration
// unless `record` (the journal as it stands; may be null) holds the step's
// "winre_updated", and records the outcome through the request's checkpoint
// hooks (a record that fails becomes the hooks' warning). The outcome goes
// to the step's Notes, a failure to its Warnings, or, for an update already
// on record, what the record says. Never fails the step: its partition has
// already moved.
void followWinreAfterMove(models::SystemExpandPlanStep& step, const engine::MovePartitionRequest& request,
                          const engine::MovePartitionResult& moved, const OperationJournal* record);

// A step a resumed run does not run again gets back, from its record, the
// note or warning its WinRE update left.
void recallWinreOutcome(models::SystemExpandPlanStep& step, const OperationJournal& record);

}  // namespace orlix::service
