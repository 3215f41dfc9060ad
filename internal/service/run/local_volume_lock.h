// The volume lock pre-pass of runs inside a running Windows: before any step
// changes a disk, every volume a move or a delete will lock is located as it
// is now, refused when it is a system or protected partition, and locked
// once. The results go to the journal; the first failure stops the plan
// before the disk is touched. It proves the volumes can be locked and keeps
// none of them locked: each move or delete takes its own lock later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

// Collects, journals and, on a lock error, journals the failure too. Returns
// the lock error, or the journal's write error when a write failed.
Status recordLocalOperationVolumeLockResults(const models::SystemExpandPlan& plan, operationJournalWriter& journal);

struct localVolumeLockCollection {
    std::vector<OperationJournalVolumeLock> results;  // one per visited step, so far
    std::optional<Error> error;
};
// Every lock taken is released again before this returns.
localVolumeLockCollection collectLocalOperationVolumeLockResults(const models::SystemExpandPlan& plan);

// Moves and deletes lock their volume; the other steps do not.
bool operationStepRequiresVolumeLock(const models::SystemExpandPlanStep& step);

struct locatedPreflightPartition {
    engine::MSFTPartitionInfo partition;
    SystemDiskLayout layout;
};
Result<locatedPreflightPartition> locateOperationPreflightStepPartition(const models::SystemExpandPlan& plan,
                                                                        size_t stepIndex);
// The earliest step naming the same partition as step `stepIndex` (its
// expected position is the one before anything ran); an empty step when the
// index is outside the plan.
models::SystemExpandPlanStep operationPreflightStepSnapshot(const models::SystemExpandPlan& plan, size_t stepIndex);
bool operationStepsReferenceSamePartition(const models::SystemExpandPlanStep& left,
                                          const models::SystemExpandPlanStep& right);
bool operationStepsSameDiskScope(const models::SystemExpandPlanStep& left, const models::SystemExpandPlanStep& right);
Result<locatedPreflightPartition> locateCurrentOperationStepPartition(const models::SystemExpandPlanStep& step);

// The path to lock: a drive letter "X:" when one is known, else the
// volume's path, else an access path; empty when there is none.
std::string operationPartitionLockPath(const engine::MSFTPartitionInfo& partition);
// "X:" for a drive letter in any accepted spelling; empty otherwise.
std::string operationDriveLetterLockPath(std::string_view value);

}  // namespace orlix::service
