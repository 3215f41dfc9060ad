#include "internal/service/run/operation_executor.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/move_copy_estimate.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "internal/service/run/disk_preflight.h"
#include "internal/service/run/local_volume_lock.h"
#include "internal/service/run/move_winre_step.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_mirror.h"
#include "internal/service/run/operation_steps.h"

namespace orlix::service {

namespace {

using models::OperationExecutionResult;

OperationExecution failed(OperationExecutionResult result, Error err) {
    result.Status = models::ExecutionStatusFailed;
    result.Error = err.text();
    return {std::move(result), std::move(err)};
}

}  // namespace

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

namespace {

// How a run treats its first step: a new run starts it afresh; a resumed run
// may find it done already or go on from where it stopped.
struct firstStepResume {
    size_t position = 0;
    std::optional<interruptedStepResume> resume;
};

Status runStep(models::SystemExpandPlanStep& step, operationJournalWriter& journal, bool operationMutated,
               const operationStepProgress& reportProgress, const interruptedStepResume* resume) {
    if (resume == nullptr) return executeSystemExpandStep(&step, &journal, operationMutated, reportProgress);
    if (resume->done) return ok();
    return executeInterruptedStep(step, journal, *resume, reportProgress);
}

// Where a step's records go. Before a move's first write its record must be
// on the mark; and when the journal lies on the moving volume nothing is
// written there until the move's commit made that volume whole again.
void bindJournalToStep(operationJournalWriter& journal, const models::SystemExpandPlanStep& step) {
    if (!models::isMoveStepType(step.Type)) {
        journal.setCopies(operationJournalCopies::JournalOnly);
        return;
    }
    journal.setCopies(pathOnPartitionVolume(journal.Path(), step.PartitionGUID, step.DriveLetter)
                          ? operationJournalCopies::MarkOnly
                          : operationJournalCopies::WithMark);
}

bool moveInFlight(const operationJournalWriter& journal) {
    return operationJournalMoveInFlight(journal.journal()) != nullptr;
}

// A move that failed after its copy began: the partition stays half moved
// until the same task runs again and finishes it from the journal.
Error halfMovedError(const models::SystemExpandPlanStep& step, const Error& err) {
    std::string label = "{" + engine::normalizeIdentity(step.PartitionGUID) + "}";
    if (!step.DriveLetter.empty()) label = step.DriveLetter + " " + label;
    return errorf("partition %s is half moved; running the same task again finishes the move: %w", label, err);
}

// After a move's commit: the journal takes the record again and the mark goes.
void finishMoveStep(operationJournalWriter& journal, models::SystemExpandPlanStep& step) {
    journal.setCopies(operationJournalCopies::WithMark);
    if (auto marked = journal.MarkStepSucceeded(step); !marked)
        journal.RecordWarning(errorf("record step %d success journal: %w", step.Index, marked.error()));
    if (journal.PrimaryCurrent() && !journal.MirrorPath().empty()) removeOperationJournalFiles(journal.MirrorPath());
    journal.setCopies(operationJournalCopies::JournalOnly);
}

// Moves share their weight by what each will copy. Their volumes are asked
// only where it matters (two or more moves) and only in a run that starts
// from the beginning: a half-moved volume is never asked what it uses.
systemExpandMoveCopyEstimate moveCopyEstimate(const models::SystemExpandPlan& plan, const firstStepResume& start) {
    if (start.position != 0 || start.resume) return {};
    const auto moves = std::count_if(plan.Steps.begin(), plan.Steps.end(), [](const models::SystemExpandPlanStep& s) {
        return models::isMoveStepType(s.Type);
    });
    if (moves < 2) return {};
    return [](const models::SystemExpandPlanStep& s) {
        return engine::EstimateMoveCopyBytes(s.DiskNumber, s.PartitionGUID);
    };
}

// Runs the steps from `start` on, stopping at the first failure. `result` is
// the one the journal's warning sink fills; it is moved out at the end.
OperationExecution runPlanSteps(OperationExecutionResult& result, operationJournalWriter& journal,
                                const systemExpandProgressReporter& reporter, const firstStepResume& start) {
    systemExpandProgressTracker tracker(result.Plan, reporter, moveCopyEstimate(result.Plan, start));
    auto& steps = result.Plan.Steps;
    for (size_t i = 0; i < start.position; ++i) {
        steps[i].Status = models::StepStatusSucceeded;
        recallWinreOutcome(steps[i], journal.journal());
        tracker.MarkStepCompleted(static_cast<int>(i));
    }
    const bool resumed = start.resume.has_value();
    for (size_t i = start.position; i < steps.size(); ++i) {
        const int position = static_cast<int>(i);
        const bool operationMutated = i > 0 || resumed;
        steps[i].Status = models::StepStatusRunning;
        steps[i].Error.clear();
        bindJournalToStep(journal, steps[i]);
        // A step whose start is not on record must not write anything.
        if (auto marked = journal.MarkStepRunning(steps[i]); !marked) {
            steps[i].Status = models::StepStatusFailed;
            steps[i].Error = marked.error().text();
            if (moveInFlight(journal)) {
                // Only a resumed move can be in flight here; its record stands.
                Error err = halfMovedError(steps[i], marked.error());
                steps[i].Error = err.text();
                return failed(std::move(result), err);
            }
            journal.setCopies(operationJournalCopies::JournalOnly);
            (void)journal.MarkStepFailed(steps[i], &marked.error());
            (void)journal.MarkOperationFailed(&marked.error());
            return failed(std::move(result), marked.error());
        }
        tracker.Report(steps[i], position, 0);

        const operationStepProgress reportProgress = [&tracker, &steps, i, position](uint64_t percent) {
            tracker.Report(steps[i], position, percent);
        };
        const interruptedStepResume* resume = resumed && i == start.position ? &*start.resume : nullptr;
        if (auto ran = runStep(steps[i], journal, operationMutated, reportProgress, resume); !ran) {
            Error err = ran.error();
            // Half moved: the mark keeps the move in flight for the next run.
            if (moveInFlight(journal))
                err = halfMovedError(steps[i], err);
            else
                journal.setCopies(operationJournalCopies::JournalOnly);
            steps[i].Status = models::StepStatusFailed;
            steps[i].Error = err.text();
            // What ran before stays: the next run plans from the disk as it is now.
            for (size_t k = 0; k < i; ++k)
                result.Warnings.push_back(format("step %d (%s) ran before the failure and stays done",
                                                 steps[k].Index, steps[k].Description));
            (void)journal.MarkStepFailed(steps[i], &err);
            (void)journal.MarkOperationFailed(&err);
            return failed(std::move(result), err);
        }
        steps[i].Status = models::StepStatusSucceeded;
        if (models::isMoveStepType(steps[i].Type)) {
            finishMoveStep(journal, steps[i]);
        } else if (auto marked = journal.MarkStepSucceeded(steps[i]); !marked) {
            journal.RecordWarning(errorf("record step %d success journal: %w", steps[i].Index, marked.error()));
        }
        tracker.Report(steps[i], position, 100);
        tracker.MarkStepCompleted(position);
    }

    result.Status = models::ExecutionStatusSucceeded;
    if (auto completed = journal.MarkOperationCompleted(); !completed)
        journal.RecordWarning(errorf("record operation completion journal: %w", completed.error()));
    return {std::move(result), std::nullopt};
}

// The mark stays while a move is in flight, and the result says where the
// record is when the journal itself could not take it; otherwise it goes.
OperationExecution finishRun(operationJournalWriter& journal, OperationExecution run) {
    // The sink refers to the result, which is about to be moved out.
    journal.setWarningSink(nullptr);
    if (journal.MirrorPath().empty()) return run;
    if (!moveInFlight(journal)) {
        removeOperationJournalFiles(journal.MirrorPath());
    } else if (!journal.PrimaryCurrent() && run.result) {
        run.result->Warnings.push_back(format("operation journal %s missed its last writes; the whole record is in %s",
                                              journal.Path(), journal.MirrorPath()));
    }
    return run;
}

bool planMoves(const models::SystemExpandPlan& plan) {
    return std::any_of(plan.Steps.begin(), plan.Steps.end(),
                       [](const models::SystemExpandPlanStep& s) { return models::isMoveStepType(s.Type); });
}

// A move may only start with a place for its mark.
Status needMarkPlace(const models::SystemExpandPlan& plan, const operationJournalWriter& journal) {
    if (!planMoves(plan) || !journal.MirrorPath().empty() || operationJournalIsItsOwnMark(plan, journal.Path()))
        return ok();
    return fail(Error::make("no volume that the plan leaves in place can keep the record of a partition move; "
                            "the disks are left as they are"));
}

// A run stopped before any disk was written, its failure in the journal.
// `result` is the one the journal's warning sink fills.
OperationExecution refuseRun(operationJournalWriter& journal, OperationExecutionResult& result, const Error& why) {
    if (auto marked = journal.MarkOperationFailed(&why); !marked)
        journal.RecordWarning(errorf("record operation failure journal: %w", marked.error()));
    return finishRun(journal, failed(std::move(result), why));
}

// Warnings arrive on this worker only, while `result` is alive.
void bindJournalToResult(operationJournalWriter& journal, OperationExecutionResult& result) {
    journal.setWarningSink([&result](const Error& warning) { result.Warnings.push_back(warning.text()); });
    result.OperationID = journal.OperationID();
    result.JournalPath = journal.Path();
}

OperationExecutionResult newExecutionResult(const models::SystemExpandPlan& plan, std::string_view environment,
                                            std::string_view journalPath) {
    OperationExecutionResult result;
    result.Status = models::ExecutionStatusRunning;
    result.ExecutionEnvironment = std::string(environment);
    result.JournalPath = std::string(journalPath);
    result.RequestedBytes = plan.RequestedBytes;
    result.ActualBytes = plan.ActualBytes;
    result.Warnings = plan.Warnings;
    result.Plan = plan;  // the run's own copy; steps record their outcome here
    return result;
}

}  // namespace

OperationExecution executeSystemExpandPlan(const models::SystemExpandPlan& plan,
                                           const systemExpandProgressReporter& reporter, std::string_view environment,
                                           std::string_view journalPath) {
    OperationExecutionResult result = newExecutionResult(plan, environment, journalPath);
    if (result.Plan.Steps.empty()) return failed(std::move(result), Error::make("system expand plan has no steps"));

    auto created = newOperationJournalWriter(journalPath, result.Plan, environment);
    if (!created) return failed(std::move(result), created.error());
    operationJournalWriter& journal = **created;
    bindJournalToResult(journal, result);

    if (environment == models::ExecutionEnvironmentLocal) {
        if (auto locked = recordLocalOperationVolumeLockResults(result.Plan, journal); !locked)
            return finishRun(journal, failed(std::move(result), locked.error()));
    }

    // Damage met half way through would leave the disk changed by the steps
    // before; met here, nothing has been written.
    if (auto checked = checkOperationPlanDisks(result.Plan); !checked) return refuseRun(journal, result, checked.error());

    if (auto mirror = chooseOperationJournalMirror(result.Plan, journal.Path())) journal.setMirrorPath(*mirror);
    if (auto place = needMarkPlace(result.Plan, journal); !place) return refuseRun(journal, result, place.error());
    return finishRun(journal, runPlanSteps(result, journal, reporter, firstStepResume{}));
}

OperationExecution resumeInterruptedOperationRun(const interruptedOperationRun& interrupted,
                                                 const systemExpandProgressReporter& callback) {
    const systemExpandProgressReporter reporter = callback ? callback : printSystemExpandExecutionProgress;
    const OperationJournal& record = interrupted.journal;
    OperationExecutionResult result = newExecutionResult(record.Plan, record.ExecutionEnvironment, interrupted.journalPath);
    std::unique_ptr<operationJournalWriter> writer = operationJournalWriter::resume(interrupted.journalPath, record);
    operationJournalWriter& journal = *writer;
    bindJournalToResult(journal, result);
    if (interrupted.firstUnfinished < record.Plan.Steps.size())
        result.Warnings.push_back(format("resumed an interrupted run at step %d of %d",
                                         interrupted.firstUnfinished + 1, record.Plan.Steps.size()));
    else
        result.Warnings.push_back("resumed an interrupted run after its last step");

    std::string mirror = interrupted.mirrorPath;
    if (mirror.empty()) mirror = chooseOperationJournalMirror(result.Plan, journal.Path()).value_or("");
    journal.setMirrorPath(std::move(mirror));
    // Whatever is written from here on keeps away from a half-moved volume.
    if (interrupted.firstUnfinished < result.Plan.Steps.size())
        bindJournalToStep(journal, result.Plan.Steps[interrupted.firstUnfinished]);
    if (auto place = needMarkPlace(result.Plan, journal); !place) return refuseRun(journal, result, place.error());

    // Decided before anything is written: what the first unfinished step has left to do.
    auto resume = interruptedStepResumeOf(interrupted);
    if (!resume) return finishRun(journal, failed(std::move(result), resume.error()));
    // A commit that was cut short leaves the table copies different, which
    // the disk check below would refuse; finishing it comes first.
    firstStepResume start{interrupted.firstUnfinished, *resume};
    if (!resume->commitOnly)
        if (auto checked = checkResumedOperationPlanDisk(result.Plan, start.position); !checked)
            return refuseRun(journal, result, checked.error());
    OperationExecution run = runPlanSteps(result, journal, reporter, start);
    if (run.error && run.result) run.result->Error = run.error->text();
    return finishRun(journal, std::move(run));
}

}  // namespace orlix::service
