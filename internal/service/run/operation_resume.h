// Carrying on a run that a power loss, a crash or a failure cut short.
//
// Before a task plans anything, the marks (operation_journal_mirror.h) are
// read on every volume. A mark whose move is in flight (started its copy,
// not yet succeeded) belongs to the disk: the same task goes on with it, any
// other task is refused before anything is written. Otherwise the journal at
// the task's journal path is read: a record of the same task that neither
// completed nor failed, with some step started, is an interrupted run. The
// live disks are checked against the record, and the run goes on from its
// first unfinished step with the plan it recorded (a new plan would be built
// from a layout the run has already changed). A move caught in its copy goes
// on from the last durable record (move_partition_data.h); one caught in its
// GPT commit has the commit finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/move_rollback.h"
#include "internal/models/request/operation_request.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

struct interruptedOperationRun {
    OperationJournal journal;  // the newest sound record
    std::string journalPath;   // the journal's usual path; the run goes on writing there
    std::string mirrorPath;    // the second copy the run kept, if any
    size_t firstUnfinished = 0;  // position in journal.Plan.Steps
};

// True for a record that neither completed nor failed and whose run started
// a step.
bool operationJournalInterrupted(const OperationJournal& journal);

// The move step whose copy started and that has neither succeeded nor been
// undone: its partition may be half old and half new, whether the run stopped
// or failed. Null when there is none.
const OperationJournalStep* operationJournalMoveInFlight(const OperationJournal& journal);

// Nothing when there is no interrupted run of this task (plan afresh). A
// completed run of the very same task (same request, same places) counts as
// interrupted after its last step: the power may have failed before its
// result file was written. Refuses when a move is in flight for another task
// ("... is half moved by an interrupted task ...; run that task again ..."),
// or when a record is damaged or missing while its backup shows a move in
// flight.
Result<std::optional<interruptedOperationRun>> findInterruptedOperationRun(
    std::string_view journalPath, const models::BuildOperationPlanRequest& request);

// A move in flight as a mark records it.
struct moveInFlightMark {
    std::string markPath;
    std::string partitionGUID;
    std::string driveLetter;  // as the plan knew it; may be empty
};
// Every mark on the disks whose move is in flight; unreadable marks are left out.
std::vector<moveInFlightMark> findMovesInFlight();

// Every partition a started step acted on must be where the record says:
// finished steps left it at their final place (a deleted one gone), the
// unfinished step's partition is at its place before or after the step.
// "the disks do not match the interrupted run in %s: ...".
Status checkInterruptedRunDisks(const interruptedOperationRun& run);

// How the first unfinished step goes on.
struct interruptedStepResume {
    bool done = false;         // the step's change is already on the disk
    bool commitOnly = false;   // a move whose copy completed: finish its GPT commit
    uint64_t copiedBytes = 0;  // a move's recorded, flushed copy progress
    // A move whose copy could not go on and was being undone: finish the
    // undo from its recorded progress (move_rollback.h), then fail as it did.
    bool rollback = false;
    engine::moveRollbackRegion rollbackRegion;
    uint64_t rollbackCopiedBytes = 0;
    std::string rollbackWhy;
};
Result<interruptedStepResume> interruptedStepResumeOf(const interruptedOperationRun& run);

}  // namespace orlix::service
