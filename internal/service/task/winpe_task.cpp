#include "internal/service/task/winpe_task.h"

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/time_text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/winpe_boot.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "internal/service/plan/operation.h"
#include "internal/service/run/operation_executor.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_mirror.h"
#include "internal/service/run/operation_resume.h"
#include "internal/service/task/winpe_task_diagnostics.h"

namespace orlix::service {

namespace {

using models::WinPETaskProgress;
using models::WinPETaskResult;

std::string now() { return formatTimeRFC3339(std::chrono::system_clock::now()); }

// Fills in only the stage and message; reportWinPETaskProgress adds the task's identity, and the
// percentages stay at their defaults.
void report(WinPETaskResult& result, const WinPETaskProgressCallback& callback, std::string_view stage,
            std::string_view message) {
    WinPETaskProgress progress;
    progress.Stage = std::string(stage);
    progress.Message = std::string(message);
    reportWinPETaskProgress(result, callback, std::move(progress));
}

void applyResultPath(WinPETaskResult& result, std::string_view resultPath) {
    const std::string_view trimmed = trimSpace(resultPath);
    if (trimmed.empty()) return;
    // A result written over the journal, its backup, a temporary file or a
    // mark would destroy the record of a move in flight: the result goes to
    // its default place instead.
    if (namesOperationJournalFile(trimmed)) return;
    result.ResultPath = std::string(trimmed);
    result.JournalPath = defaultOperationJournalPath(result.ResultPath);
}

// Stores the executor's outcome in the task result and ends the task with it.
WinPETaskOutcome completeWithExecution(WinPETaskResult result, const WinPETaskProgressCallback& callback,
                                       OperationExecution run, const std::string& externalJournalPath) {
    // Both records get the journal path as the task result stated it, not the prepared one the
    // executor worked with. Without an execution result only the error is passed on.
    if (run.result) {
        run.result->JournalPath = externalJournalPath;
        result.OperationExecutionResult = std::move(run.result);
    }
    result.JournalPath = externalJournalPath;
    return completeWinPETaskResult(std::move(result), callback, std::move(run.error));
}

WinPETaskOutcome runOperationWinPETask(const models::OperationWinPETask& task, WinPETaskResult result,
                                       const WinPETaskProgressCallback& callback) {
    result.Request = task.Request;
    report(result, callback, winPEStageValidatingEnvironment, "validating WinPE environment");
    // A failed detection and a plain "no" both end the task here, before any plan is built or
    // resumed.
    auto inWinPE = engine::IsRunningInWinPE();
    if (!inWinPE) return completeWinPETaskResult(std::move(result), callback, inWinPE.error());
    if (!*inWinPE) return completeWinPETaskResult(std::move(result), callback, ErrOperationRequiresWinPE);

    const systemExpandProgressReporter forward = [&result, &callback](const models::SystemExpandProgress& progress) {
        reportWinPETaskProgress(result, callback, mapSystemExpandProgressToWinPETaskProgress(result, progress));
    };
    const std::string externalJournalPath(trimSpace(result.JournalPath));

    // A run that a power loss cut short goes on with the plan it recorded: a
    // plan built now would start from the layout the run already changed. A
    // journal path that cannot be resolved is reported after the plan is built.
    report(result, callback, winPEStageBuildingPlan, "building operation plan");
    const Result<std::string> journalPath = prepareWinPETaskJournalPathForExecution(&result);
    if (journalPath) {
        // A failed lookup ends the task instead of falling through to a new plan, because it
        // leaves open whether an earlier run has already changed the layout.
        auto interrupted = findInterruptedOperationRun(*journalPath, task.Request);
        if (!interrupted) return completeWinPETaskResult(std::move(result), callback, interrupted.error());
        if (*interrupted) {
            // The disks must pass this check before the recorded plan goes on; if they do not, the
            // task fails and no new plan is tried.
            if (auto checked = checkInterruptedRunDisks(**interrupted); !checked)
                return completeWinPETaskResult(std::move(result), callback, checked.error());
            report(result, callback, winPEStageExecutingPlan, "executing operation plan");
            return completeWithExecution(std::move(result), callback,
                                         resumeInterruptedOperationRun(**interrupted, forward), externalJournalPath);
        }
    }

    auto plan = BuildOperationPlan(task.Request);
    if (!plan) return completeWinPETaskResult(std::move(result), callback, plan.error());
    // When the plan and the journal path both failed, the plan's error is the one reported. Past
    // this line the journal path holds a value and may be dereferenced.
    if (!journalPath) return completeWinPETaskResult(std::move(result), callback, journalPath.error());

    report(result, callback, winPEStageExecutingPlan, "executing operation plan");
    return completeWithExecution(
        std::move(result), callback,
        executeOperationPlanWithProgress(*plan, forward, winPETaskExecutionEnvironment, *journalPath),
        externalJournalPath);
}

// A result path on a volume whose move is in flight would be written into a
// half-moved file system, which nothing may do: the result goes beside the
// mark instead, and the error says where.
std::optional<Error> keepResultOffHalfMovedVolume(WinPETaskResult& result) {
    auto resolved = resolveWinPETaskResultPath(result.ResultPath);
    // No redirect for a path that cannot be resolved: writeWinPETaskResult resolves it again and
    // reports that failure itself.
    if (!resolved) return std::nullopt;
    for (const moveInFlightMark& mark : findMovesInFlight()) {
        if (!pathOnPartitionVolume(*resolved, mark.partitionGUID, mark.driveLetter)) continue;
        const std::string moved = winpath::join({winpath::dir(mark.markPath), winPETaskResultFileName});
        Error note = errorf("the result file %s would lie on the half-moved partition; it was written to %s instead",
                            *resolved, moved);
        // Later writes and progress records take the path from here. The journal path is left
        // alone.
        result.ResultPath = moved;
        return note;
    }
    return std::nullopt;
}

Status writeResultFile(std::string_view path, const std::string& bytes) {
    auto& files = platform::platform().files();
    TRY(files.createDirectories(winpath::dir(path)));
    // Written beside the file and renamed over it, as the journal is: a write
    // that fails (a full volume) leaves the result as it was, never empty.
    const std::string temp = std::string(path) + ".new";
    auto file = TRY(files.create(temp, platform::CreateMode::Truncate));
    auto written = file->write(std::as_bytes(std::span(bytes)));
    // The client reads this file after a restart that follows at once; its
    // name only lasts once the volume is flushed.
    if (written) written = file->flush();
    auto closed = file->close();
    if (written && closed) written = files.renameReplace(temp, path);
    if (!written || !closed) {
        (void)files.remove(temp);
        return !written ? written : closed;
    }
    if (auto flushed = files.flushVolume(path); !flushed && !flushed.error().is(platform::errNotSupported()))
        return fail(errorf("flush result volume: %w", flushed.error()));
    return ok();
}

}  // namespace

const Error ErrOperationRequiresWinPE = Error::make("operation requires WinPE");

WinPETaskOutcome Disk::RunWinPETask(std::string_view taskPathIn, const WinPETaskProgressCallback& callback) {
    const std::string taskPath(trimSpace(taskPathIn));
    WinPETaskResult result;
    result.TaskPath = taskPath;
    // Sources in rising priority: a path derived from the task path, then the program's own result
    // location if it can be found, and later a path named inside the task file.
    result.ResultPath = defaultWinPETaskResultPath(taskPath);
    if (auto chosen = systemExpandWinPEResultFilePath(); chosen && !trimSpace(*chosen).empty())
        result.ResultPath = *chosen;
    result.JournalPath = defaultOperationJournalPath(result.ResultPath);
    result.Status = models::WinPETaskStatusRunning;
    result.StartedAt = now();

    report(result, callback, winPEStageLoadingTask, "loading WinPE task");
    auto envelope = readWinPETaskEnvelope(taskPath);
    if (!envelope) return completeWinPETaskResult(std::move(result), callback, envelope.error());
    // Copied before the checks below, so the result of a rejected task still says which type and
    // version were refused.
    result.Type = envelope->type;
    result.Version = envelope->version;
    // Even a rejected task decides where its failure result goes.
    if (auto resultPath = parseWinPETaskResultPath(envelope->data)) applyResultPath(result, *resultPath);

    // The type is checked before the version, so a task with both wrong is reported by its type.
    // The body is fully parsed only once both fit.
    if (envelope->type != winPETaskTypeOperation)
        return completeWinPETaskResult(std::move(result), callback,
                                       errorf("unsupported WinPE task type %q", envelope->type));
    if (envelope->version != winPETaskVersion)
        return completeWinPETaskResult(
            std::move(result), callback,
            errorf("unsupported WinPE task version %d for %s", envelope->version, envelope->type));

    auto task = parseOperationWinPETask(envelope->data);
    if (!task) return completeWinPETaskResult(std::move(result), callback, task.error());
    applyResultPath(result, task->ResultPath);
    return runOperationWinPETask(*task, std::move(result), callback);
}

// Stamps the record with the task's identity, overwriting what the caller put there, and mirrors
// it into the result before the callback runs. The result file therefore has the last stage even
// when no callback was given.
void reportWinPETaskProgress(WinPETaskResult& result, const WinPETaskProgressCallback& callback,
                             WinPETaskProgress progress) {
    progress.TaskPath = result.TaskPath;
    progress.ResultPath = result.ResultPath;
    progress.Type = result.Type;
    progress.Version = result.Version;
    result.Stage = progress.Stage;
    result.Message = progress.Message;
    result.LastProgress = progress;
    if (callback) callback(progress);
}

// The step's text doubles as the message, and the stage is always the executing one, as these
// snapshots come only from a running plan.
WinPETaskProgress mapSystemExpandProgressToWinPETaskProgress(const WinPETaskResult& result,
                                                             const models::SystemExpandProgress& progress) {
    WinPETaskProgress out;
    out.TaskPath = result.TaskPath;
    out.ResultPath = result.ResultPath;
    out.Type = result.Type;
    out.Version = result.Version;
    out.Stage = std::string(winPEStageExecutingPlan);
    out.Message = progress.CurrentStepText;
    out.OverallPercent = progress.OverallPercent;
    out.CurrentStepPercent = progress.CurrentStepPercent;
    out.CurrentStepIndex = progress.CurrentStepIndex;
    out.TotalSteps = progress.TotalSteps;
    out.CurrentStepType = progress.CurrentStepType;
    out.CurrentStepText = progress.CurrentStepText;
    return out;
}

// An empty taskErr means success. The failure path reports, writes, collects diagnostics and
// writes again, so the first file is already there if the diagnostics never finish.
WinPETaskOutcome completeWinPETaskResult(WinPETaskResult result, const WinPETaskProgressCallback& callback,
                                         std::optional<Error> taskErr) {
    result.CompletedAt = now();
    if (!taskErr) {
        result.Status = models::WinPETaskStatusSucceeded;
        WinPETaskProgress done;
        done.Stage = std::string(winPEStageCompleted);
        done.Message = "WinPE task completed";
        done.OverallPercent = 100;
        done.CurrentStepPercent = 100;
        // Reported before the write so that the file's last progress shows the completed stage at
        // 100 percent.
        reportWinPETaskProgress(result, callback, std::move(done));
        // Status stays succeeded when only this write fails; the returned error is what tells the
        // caller.
        if (auto written = writeWinPETaskResult(&result); !written)
            return {std::move(result), errorf("write WinPE task result: %w", written.error())};
        return {std::move(result), std::nullopt};
    }

    result.Status = models::WinPETaskStatusFailed;
    // Has to come before the error text is stored and the first write is made, as it may change
    // the result path and its note belongs in that text.
    if (std::optional<Error> moved = keepResultOffHalfMovedVolume(result)) taskErr = Error::join({*taskErr, *moved});
    result.Error = taskErr->text();
    // The report below overwrites stage, message and last progress, but the diagnostics need the
    // values from the moment of failure. After a failed plan build, for example, they must see
    // "building_plan" and not "failed".
    const std::string failedStage = result.Stage;
    const std::string failedMessage = result.Message;
    const std::optional<WinPETaskProgress> lastProgress = result.LastProgress;
    report(result, callback, winPEStageFailed, taskErr->text());
    // Written once before collecting diagnostics, which may take long.
    auto firstWrite = writeWinPETaskResult(&result);

    result.Stage = failedStage;
    result.Message = failedMessage;
    // Only this copy gets the earlier progress record back; the result itself keeps the final
    // "failed" one.
    WinPETaskResult snapshot = result;
    snapshot.LastProgress = lastProgress;
    const winPETaskDiagnosticsInput input{snapshot.Stage, snapshot.JournalPath, snapshot.LastProgress};
    result.Diagnostics = buildWinPETaskDiagnostics(&input, &*taskErr);
    // Puts the failed stage and message back, so both writes end with the same state and the
    // second differs by its diagnostics.
    result.Stage = std::string(winPEStageFailed);
    result.Message = taskErr->text();
    auto secondWrite = writeWinPETaskResult(&result);

    std::optional<Error> writeErr;
    // A failed first write is reported even when the second one succeeds.
    if (!firstWrite) writeErr = firstWrite.error();
    if (!secondWrite) {
        Error second = errorf("write WinPE task diagnostics: %w", secondWrite.error());
        writeErr = writeErr ? Error::join({*writeErr, second}) : second;
    }
    if (!writeErr) return {std::move(result), std::move(taskErr)};
    // The task's own error comes first in the joined one, ahead of the trouble with writing.
    return {std::move(result), Error::join({*taskErr, errorf("write WinPE task result: %w", *writeErr)})};
}

Status writeWinPETaskResult(const WinPETaskResult* result) {
    if (result == nullptr) return fail(Error::make("WinPE task result is nil"));
    if (trimSpace(result->ResultPath).empty()) return fail(Error::make("WinPE task result path is empty"));
    // The resolved path is used only to open the file. The record, and so the JSON, keeps the path
    // as it was given.
    auto path = resolveWinPETaskResultPath(result->ResultPath);
    // The file cannot be read after the restart, so the message that reaches
    // the console and the window says where it was meant to go.
    if (!path) return fail(errorf("no place for the result file %s: %w", result->ResultPath, path.error()));
    return writeResultFile(*path, toJson(*result, JsonStyle::Indented));
}

}  // namespace orlix::service
