// The step executors: one function per plan step type, each re-finding its
// partition on the live disk and calling one partition operation (resize,
// file migration, delete, extend, move). The plan executor dispatches to them
// by the step's Type.
//
// All run synchronously on the executor's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/engine/v1/delete_partition.h"
#include "internal/engine/v1/file_migration.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/journal/operation_journal_writer.h"

namespace orlix::service {

class operationJournalWriter;
struct interruptedStepResume;

// Forwards a step's own percent (0..100) to the progress tracker.
using operationStepProgress = std::function<void(uint64_t percent)>;

// Dispatch by the step's Type, exactly as written: "system expand step is
// nil", "unsupported system expand step type %q", or the executor's error.
// `step` points into the executor's plan copy and may be null; `journal` may
// be null. `operationMutated` is true once an earlier step of this run has
// completed.
Status executeSystemExpandStep(models::SystemExpandPlanStep* step, operationJournalWriter* journal,
                               bool operationMutated, const operationStepProgress& reportProgress);

Status executeShrinkSourcePartitionStep(models::SystemExpandPlanStep step);
Status executeMigrateSourcePartitionFilesStep(models::SystemExpandPlanStep* step,
                                              const operationStepProgress& reportProgress);
Status executeDeleteSourcePartitionStep(models::SystemExpandPlanStep step);
Status executeExtendTargetPartitionStep(models::SystemExpandPlanStep step);
// Moves the step's partition; once the move is committed, the installed
// Windows' WinRE registration follows it (move_winre_step.h), which fills the
// step's Notes or Warnings. "operation step is nil" for a null step.
Status executeMovePartitionStep(models::SystemExpandPlanStep* step, operationJournalWriter* journal,
                                bool operationMutated, const operationStepProgress& reportProgress);

// The first unfinished step of a resumed run: a move goes on from its
// recorded copy progress or only finishes its GPT commit, then has WinRE
// follow it unless the journal shows that done; any other step runs again as
// it would (its own checks find the partition as the step left it).
Status executeInterruptedStep(models::SystemExpandPlanStep& step, operationJournalWriter& journal,
                              const interruptedStepResume& resume, const operationStepProgress& reportProgress);

// The live partition a step names: "unsupported step target kind %q" for a
// target kind other than "" or "partition"; location errors unchanged.
Result<engine::MSFTPartitionInfo> locatePlanStepPartition(const models::SystemExpandPlanStep& step);

// The stable reference of a step's partition (disk number always present,
// partition number only when not 0).
engine::PartitionStableRef planStepStableRef(const models::SystemExpandPlanStep& step);

engine::FileMigrationRequest fileMigrationRequestFromStep(const models::SystemExpandPlanStep& step,
                                                          const operationStepProgress& reportProgress);
engine::DeletePartitionRequest deletePartitionRequestFromStep(const models::SystemExpandPlanStep& step);
// "move step offset must be greater than zero" for a distance below 1.
Result<engine::MovePartitionRequest> movePartitionRequestFromStep(const models::SystemExpandPlanStep& step,
                                                                  operationJournalWriter* journal,
                                                                  bool checkpointFailuresNonFatal,
                                                                  const operationStepProgress& reportProgress);

}  // namespace orlix::service
