// Carrying on a run that a power loss or a crash cut short.
//
// Before a task plans anything, the journal at the task's journal path (and
// any second copy, operation_journal_mirror.h) is read. A record of the same
// operation that neither completed nor failed, with some step started, is an
// interrupted run: the live disks are checked against it, and the run goes
// on from its first unfinished step with the plan it recorded (a new plan
// would be built from a layout the run has already changed). A move caught
// in its copy goes on from the last chunk the journal records, which the copy
// only records once it is flushed (move_partition_data.h); one caught in its
// GPT commit has the commit finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/models/request/operation_request.h"
#include "internal/service/operation_journal.h"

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

// Nothing when there is no interrupted run of this request (plan afresh). A
// completed run of the same request counts as interrupted after its last step:
// the power may have failed before its result file was written.
// Refuses, naming the file, when an interrupted move cannot be continued
// safely: the record is damaged or missing while its backup shows a move in
// progress, or the interrupted run moved a partition for another request.
Result<std::optional<interruptedOperationRun>> findInterruptedOperationRun(
    std::string_view journalPath, const models::BuildOperationPlanRequest& request);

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
};
Result<interruptedStepResume> interruptedStepResumeOf(const interruptedOperationRun& run);

}  // namespace orlix::service
