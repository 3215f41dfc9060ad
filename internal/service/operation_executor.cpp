/*
 * Runs the steps of a plan in order and keeps their outcome in the returned result, in its own
 * copy of the plan and in the journal. The entry with progress normalizes the environment, picks a
 * reporter and hands over to the function that does the work. That one creates the journal,
 * records the volume locks of a local run and checks the disks before the first step, and a
 * failure up to there returns without running one. After the first step, a failure to mark a step
 * running or succeeded is only a warning.
 */
#include "internal/service/operation_executor.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/service/disk_preflight.h"
#include "internal/service/local_volume_lock.h"
#include "internal/service/operation_journal.h"
#include "internal/service/operation_steps.h"

namespace orlix::service {

namespace {

using models::OperationExecutionResult;

// The text is taken before the error is moved into the return value; the other way round it would
// be read from a moved-from error.
OperationExecution failed(OperationExecutionResult result, Error err) {
    result.Status = models::ExecutionStatusFailed;
    result.Error = err.text();
    return {std::move(result), std::move(err)};
}

}  // namespace

// executeSystemExpandPlan compares the environment by its exact text, so outer spaces and case are
// removed here first: " WinPE " becomes "winpe". An unknown name passes through; only a blank one
// turns into the local environment.
std::string normalizeOperationExecutionEnvironment(std::string_view environment) {
    std::string normalized = asciiLower(trimSpace(environment));
    if (normalized.empty()) return std::string(models::ExecutionEnvironmentLocal);
    return normalized;
}

OperationExecution executeOperationPlanWithProgress(const models::SystemExpandPlan& plan,
                                                    const systemExpandProgressReporter& callback,
                                                    std::string_view environment, std::string_view journalPath) {
    const std::string env = normalizeOperationExecutionEnvironment(environment);
    const systemExpandProgressReporter reporter = callback ? callback : printSystemExpandExecutionProgress;
    OperationExecution run = executeSystemExpandPlan(plan, reporter, env, journalPath);
    if (run.error && run.result) run.result->Error = run.error->text();
    return run;
}

OperationExecution executeSystemExpandPlan(const models::SystemExpandPlan& plan,
                                           const systemExpandProgressReporter& reporter, std::string_view environment,
                                           std::string_view journalPath) {
    OperationExecutionResult result;
    result.Status = models::ExecutionStatusRunning;
    result.ExecutionEnvironment = std::string(environment);
    // The path as asked for, so that an early failure can still report it; once the journal
    // exists, its resolved path replaces this one.
    result.JournalPath = std::string(journalPath);
    result.RequestedBytes = plan.RequestedBytes;
    result.ActualBytes = plan.ActualBytes;
    result.Warnings = plan.Warnings;
    result.Plan = plan;  // the run's own copy; steps record their outcome here
    // Refused before the journal is created, so an empty plan writes no record.
    if (result.Plan.Steps.empty()) return failed(std::move(result), Error::make("system expand plan has no steps"));

    auto created = newOperationJournalWriter(journalPath, result.Plan, environment);
    if (!created) return failed(std::move(result), created.error());
    operationJournalWriter& journal = **created;
    // Warnings arrive on this worker only, while `result` is alive.
    journal.setWarningSink([&result](const Error& warning) { result.Warnings.push_back(warning.text()); });
    result.OperationID = journal.OperationID();
    result.JournalPath = journal.Path();

    if (environment == models::ExecutionEnvironmentLocal) {
        if (auto locked = recordLocalOperationVolumeLockResults(result.Plan, journal); !locked)
            return failed(std::move(result), locked.error());
    }

    // Damage met half way through would leave the disk changed by the steps
    // before; met here, nothing has been written.
    if (auto checked = checkOperationPlanDisks(result.Plan); !checked) {
        // The disk error is what the caller gets. A failed journal write only adds a warning,
        // which the sink puts into `result` before the result is moved out.
        if (auto marked = journal.MarkOperationFailed(&checked.error()); !marked)
            journal.RecordWarning(errorf("record operation failure journal: %w", marked.error()));
        return failed(std::move(result), checked.error());
    }

    systemExpandProgressTracker tracker(result.Plan, reporter);
    auto& steps = result.Plan.Steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int position = static_cast<int>(i);
        // Reaching a later step means the one before it succeeded, so from then on the disk counts
        // as changed.
        const bool operationMutated = i > 0;
        steps[i].Status = models::StepStatusRunning;
        steps[i].Error.clear();
        if (auto marked = journal.MarkStepRunning(steps[i]); !marked) {
            // On the first step a failed write ends the run, as no step has been executed yet.
            // Later it is only a warning, since stopping between steps would leave the plan half
            // done.
            if (!operationMutated) {
                steps[i].Status = models::StepStatusFailed;
                steps[i].Error = marked.error().text();
                return failed(std::move(result), marked.error());
            }
            journal.RecordWarning(errorf("record step %d running journal: %w", steps[i].Index, marked.error()));
        }
        tracker.Report(steps[i], position, 0);

        const operationStepProgress reportProgress = [&tracker, &steps, i, position](uint64_t percent) {
            tracker.Report(steps[i], position, percent);
        };
        if (auto ran = executeSystemExpandStep(&steps[i], &journal, operationMutated, reportProgress); !ran) {
            // The step's own error is returned whether or not the two journal writes below
            // succeed.
            steps[i].Status = models::StepStatusFailed;
            steps[i].Error = ran.error().text();
            (void)journal.MarkStepFailed(steps[i], &ran.error());
            (void)journal.MarkOperationFailed(&ran.error());
            return failed(std::move(result), ran.error());
        }
        steps[i].Status = models::StepStatusSucceeded;
        if (auto marked = journal.MarkStepSucceeded(steps[i]); !marked)
            journal.RecordWarning(errorf("record step %d success journal: %w", steps[i].Index, marked.error()));
        tracker.Report(steps[i], position, 100);
        tracker.MarkStepCompleted(position);
    }

    result.Status = models::ExecutionStatusSucceeded;
    if (auto completed = journal.MarkOperationCompleted(); !completed)
        journal.RecordWarning(errorf("record operation completion journal: %w", completed.error()));
    // The sink refers to `result`, which is about to be moved out.
    journal.setWarningSink(nullptr);
    return {std::move(result), std::nullopt};
}

}  // namespace orlix::service
