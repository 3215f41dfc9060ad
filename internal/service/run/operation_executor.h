// The plan executor: the only place where an operation plan turns into
// changes on a disk. It opens the operation journal, in the local
// environment first proves that the volumes the plan will lock can be locked,
// then runs the steps strictly in order and stops at the first failure: no
// retry, no rollback. Progress goes to the caller through the weighted
// tracker. The result embeds the executed copy of the plan, each step with
// its final status and error; the plan handed in is never changed.
//
// Runs entirely on the caller's worker; the progress callback and the
// journal's warning sink are called synchronously on it, from inside copy
// loops too, so the callback must be quick.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/models/response/operation_execution_result.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/run/operation_resume.h"
#include "internal/service/run/system_expand_progress.h"

namespace orlix::service {

// What a run gives back: the result (absent only when none was made) and
// the run's error. On error the result's Error holds the error's text.
struct OperationExecution {
    std::optional<models::OperationExecutionResult> result;
    std::optional<Error> error;
};

// Trimmed and lower case; empty becomes "local".
std::string normalizeOperationExecutionEnvironment(std::string_view environment);

// Entry point. An absent callback prints progress lines to standard output.
// An empty journal path puts the journal in the local application data
// folder. Only the environment "local" runs the volume lock pre-pass.
OperationExecution executeOperationPlanWithProgress(const models::SystemExpandPlan& plan,
                                                    const systemExpandProgressReporter& callback,
                                                    std::string_view environment, std::string_view journalPath);

// The run itself; `environment` is already normalized.
OperationExecution executeSystemExpandPlan(const models::SystemExpandPlan& plan,
                                           const systemExpandProgressReporter& reporter, std::string_view environment,
                                           std::string_view journalPath);

// Carries on an interrupted run (operation_resume.h) with the plan it
// recorded, after its disks were checked: finished steps are skipped, the
// first unfinished one goes on from where it stopped, the rest run as usual.
// The journal carries on its sequence at the run's journal path.
OperationExecution resumeInterruptedOperationRun(const interruptedOperationRun& interrupted,
                                                 const systemExpandProgressReporter& callback);

}  // namespace orlix::service
