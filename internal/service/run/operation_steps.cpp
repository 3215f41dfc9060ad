#include "internal/service/run/operation_steps.h"

#include <chrono>
#include <thread>

#include "internal/base/format.h"
#include "internal/engine/v1/extend_partition.h"
#include "internal/engine/v1/move_partition_resume.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "internal/service/run/move_winre_step.h"
#include "internal/service/run/operation_resume.h"
#include "internal/service/plan/runtime_partition_identity.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

using models::SystemExpandPlanStep;

Status executeSystemExpandStep(SystemExpandPlanStep* step, operationJournalWriter* journal, bool operationMutated,
                               const operationStepProgress& reportProgress) {
    if (step == nullptr) return fail(Error::make("system expand step is nil"));
    if (!step->Type.value()) return fail(errorf("unsupported system expand step type %q", step->Type.text()));
    switch (*step->Type.value()) {
        case models::StepType::ShrinkSourcePartition: return executeShrinkSourcePartitionStep(*step);
        case models::StepType::MigrateSourcePartitionFiles:
            return executeMigrateSourcePartitionFilesStep(step, reportProgress);
        case models::StepType::DeleteSourcePartition: return executeDeleteSourcePartitionStep(*step);
        case models::StepType::MovePartitionLeft:
        case models::StepType::MovePartitionRight:
            return executeMovePartitionStep(step, journal, operationMutated, reportProgress);
        case models::StepType::ExtendTargetPartition: return executeExtendTargetPartitionStep(*step);
    }
    return fail(errorf("unsupported system expand step type %q", step->Type.text()));
}

// Uses the original offset and size, not the final ones, so the reference describes the partition
// as it should be before this step.
engine::PartitionStableRef planStepStableRef(const SystemExpandPlanStep& step) {
    PartitionRef ref;
    ref.Disk = DiskRef{step.DiskID, step.DiskPath, step.DiskSize, step.DiskSectorSize, step.DiskNumber};
    // Zero stands for a number that was not recorded; it is left unset so that it is not taken for
    // a real partition number.
    if (step.PartitionNumber != 0) ref.Number = step.PartitionNumber;
    ref.GUID = PartitionGuid::parse(step.PartitionGUID);
    ref.Offset = step.ExpectedOriginalOffset;
    ref.Size = step.ExpectedOriginalSize;
    ref.DriveLetter = step.DriveLetter;
    return ref;
}

Result<engine::MSFTPartitionInfo> locatePlanStepPartition(const SystemExpandPlanStep& step) {
    // An empty target kind is accepted and treated as a partition.
    if (!step.TargetKind.empty() && step.TargetKind != models::TargetKindPartition)
        return fail(errorf("unsupported step target kind %q", step.TargetKind));
    engine::runtimePartitionMatch match = TRY(locateSystemExpandRuntimePartition(planStepStableRef(step)));
    return std::move(match.partition);
}

namespace {

// How long a provider that answered a resize may take to show it: the move's
// postflight allows the same kind of lag, a quarter of a second at a time.
constexpr int resizedSizeLooks = 12;
constexpr std::chrono::milliseconds resizedSizePause{250};

// A provider's success is not taken at its word: the partition is found
// again and must have the size the step asked for.
Status checkResizedPartition(const SystemExpandPlanStep& step, std::string_view what) {
    SystemExpandPlanStep asked = step;
    asked.ExpectedOriginalOffset = step.ExpectedFinalOffset;
    asked.ExpectedOriginalSize = step.ExpectedFinalSize;
    for (int look = 0;; ++look) {
        if (locatePlanStepPartition(asked)) return ok();
        if (look + 1 == resizedSizeLooks) break;
        (void)engine::UpdateHostStorageCache();
        std::this_thread::sleep_for(resizedSizePause);
    }
    // Not at the size asked for: at the one it had, or gone astray.
    auto before = locatePlanStepPartition(step);
    if (!before) return fail(errorf("%s: find the partition again: %w", what, before.error()));
    return fail(errorf("%s: the provider answered success, but partition %d is %d bytes, not the %d bytes asked for",
                       what, step.PartitionNumber, before->Size.value_or(0), step.ExpectedFinalSize));
}

}  // namespace

Status executeShrinkSourcePartitionStep(SystemExpandPlanStep step) {
    const engine::MSFTPartitionInfo partition = TRY(locatePlanStepPartition(step));
    if (!partition.DiskNumber || !partition.PartitionNumber)
        return fail(Error::make("step partition location is incomplete"));
    if (step.ExpectedFinalSize == 0) return fail(Error::make("shrink step final size is empty"));
    TRY(engine::ResizePartition(*partition.DiskNumber, *partition.PartitionNumber, step.ExpectedFinalSize));
    return checkResizedPartition(step, "shrink");
}

engine::FileMigrationRequest fileMigrationRequestFromStep(const SystemExpandPlanStep& step,
                                                          const operationStepProgress& reportProgress) {
    engine::FileMigrationRequest req;
    req.Source = planStepStableRef(step);
    req.SourceDriveLetter = step.DriveLetter;
    req.TargetDriveLetter = step.MigrationTargetDriveLetter;
    req.TargetParentDir = step.MigrationTargetParentDir;
    req.TargetDirName = step.MigrationTargetDirName;
    // The step after a migration deletes the partition its files came from,
    // so every copy is compared by content with its source, whatever the
    // plan asked: size and time miss a copy that changed after it was
    // written, and the delete would take the only good one.
    req.VerifyHash = true;
    req.Progress = [reportProgress](const engine::FileMigrationProgress& progress) {
        if (reportProgress) reportProgress(progress.Percent);
    };
    return req;
}

Status executeMigrateSourcePartitionFilesStep(SystemExpandPlanStep* step, const operationStepProgress& reportProgress) {
    if (step == nullptr) return fail(Error::make("migration step is nil"));
    if (step->MigrationTargetParentDir.empty()) return fail(Error::make("migration target parent dir is empty"));
    engine::FileMigrationRequest req = fileMigrationRequestFromStep(*step, reportProgress);
    const engine::MSFTPartitionInfo located = TRY(locatePlanStepPartition(*step));
    const engine::MSFTPartitionInfo partition = TRY(operationPartitionWithVolume(located));
    // A root path found on the live volume is preferred to the drive letter from the plan, which
    // may be out of date or empty. The letter is cleared so that the request names just one
    // source.
    if (std::string root = operationPartitionRootPath(partition); !root.empty()) {
        req.SourceRootPath = std::move(root);
        req.SourceDriveLetter.clear();
    }
    // With neither a root path nor a letter there is nothing to read from, so the step fails
    // before any file is copied.
    if (req.SourceRootPath.empty() && req.SourceDriveLetter.empty())
        return fail(Error::make("migration source partition has no accessible path"));
    engine::FileMigrationOutcome outcome = engine::MigratePartitionFiles(req);
    // Returns before the step is touched, so MigrationTargetDir is set only by a migration that
    // reported no error.
    if (outcome.error) return fail(*outcome.error);
    if (outcome.result) step->MigrationTargetDir = outcome.result->TargetDir;
    return ok();
}

engine::DeletePartitionRequest deletePartitionRequestFromStep(const SystemExpandPlanStep& step) {
    return engine::DeletePartitionRequest{planStepStableRef(step)};
}

Status executeDeleteSourcePartitionStep(SystemExpandPlanStep step) {
    // The engine gets the reference itself, so there is no lookup through locatePlanStepPartition
    // as in the shrink and extend steps.
    TRY(engine::DeletePartition(deletePartitionRequestFromStep(step)));
    return ok();
}

Status executeExtendTargetPartitionStep(SystemExpandPlanStep step) {
    const engine::MSFTPartitionInfo partition = TRY(locatePlanStepPartition(step));
    if (step.ExpectedFinalSize == 0) return fail(Error::make("extend step final size is empty"));
    TRY(engine::ExtendPartitionToSize(partition, step.ExpectedFinalSize));
    return checkResizedPartition(step, "extend");
}

Result<engine::MovePartitionRequest> movePartitionRequestFromStep(const SystemExpandPlanStep& step,
                                                                  operationJournalWriter* journal,
                                                                  bool checkpointFailuresNonFatal,
                                                                  const operationStepProgress& reportProgress) {
    // Must come before the cast to an unsigned type below, where -4096 would turn into
    // 18446744073709547520. The distance is always positive, and Direction says which way to go.
    if (step.MoveOffsetBytes < 1) return fail(Error::make("move step offset must be greater than zero"));
    engine::MovePartitionRequest req;
    if (journal != nullptr) {
        // Checkpoints are journalled against the step as it was when the move
        // began; the plan copy may change while the move runs.
        auto snapshot = std::make_shared<const SystemExpandPlanStep>(step);
        // The callback keeps the plain journal pointer, so the writer must outlive the request.
        // Its status goes back to the engine, which lets a record that could not be written stop
        // the move.
        req.Checkpoint = [journal, snapshot](const engine::MovePartitionCheckpoint& cp) {
            return journal->RecordMoveCheckpoint(*snapshot, cp);
        };
        req.CheckpointWarning = [journal](const engine::MovePartitionCheckpoint& cp, const Error& err) {
            journal->RecordWarning(errorf("record move checkpoint %q journal: %w", cp.Name, err));
        };
    }
    req.Partition = planStepStableRef(step);
    req.MoveOffsetBytes = static_cast<uint64_t>(step.MoveOffsetBytes);
    req.ChunkSizeBytes = 0;
    req.Direction = step.Direction;
    req.Progress = reportProgress;
    req.CheckpointFailuresNonFatal = checkpointFailuresNonFatal;
    return req;
}

namespace {

// What the move itself did beyond the copy (its volume's boot sectors) goes
// into the step, so the result file tells it.
void carryMoveOutcome(SystemExpandPlanStep& step, const engine::MovePartitionResult& moved) {
    step.Notes.insert(step.Notes.end(), moved.Notes.begin(), moved.Notes.end());
    step.Warnings.insert(step.Warnings.end(), moved.Warnings.begin(), moved.Warnings.end());
}

}  // namespace

Status executeInterruptedStep(SystemExpandPlanStep& step, operationJournalWriter& journal,
                              const interruptedStepResume& resume, const operationStepProgress& reportProgress) {
    if (!models::isMoveStepType(step.Type)) return executeSystemExpandStep(&step, &journal, true, reportProgress);
    engine::MovePartitionRequest req = TRY(movePartitionRequestFromStep(step, &journal, false, reportProgress));
    if (resume.rollback)
        return engine::ResumeMoveRollback(req, resume.rollbackRegion, resume.rollbackCopiedBytes, resume.rollbackWhy);
    if (resume.commitOnly) {
        const engine::MovePartitionResult moved = TRY(engine::CompleteInterruptedMoveCommit(req));
        carryMoveOutcome(step, moved);
        carryMoveOutcome(step, moved);
    followWinreAfterMove(step, req, moved, &journal.journal());
        return ok();
    }
    // The half-moved volume cannot be asked which clusters it uses: the rest
    // of the range is copied whole.
    req.Copy.resumeCopiedBytes = resume.copiedBytes;
    req.Copy.startMessage =
        format("resumed: copying every byte from %d of %d on", resume.copiedBytes, req.Partition.Size);
    const engine::MovePartitionResult moved = TRY(engine::MovePartition(req));
    carryMoveOutcome(step, moved);
    followWinreAfterMove(step, req, moved, &journal.journal());
    return ok();
}

Status executeMovePartitionStep(SystemExpandPlanStep* step, operationJournalWriter* journal, bool operationMutated,
                                const operationStepProgress& reportProgress) {
    if (step == nullptr) return fail(Error::make("operation step is nil"));
    // Every record before a move's first write must be durable, on any step:
    // a later run depends on it to find the move.
    (void)operationMutated;
    engine::MovePartitionRequest req = TRY(movePartitionRequestFromStep(*step, journal, false, reportProgress));
    req.Extent = engine::MoveCopyExtent::UsedOnly;
    const engine::MovePartitionResult moved = TRY(engine::MovePartition(req));
    carryMoveOutcome(*step, moved);
    followWinreAfterMove(*step, req, moved, journal ? &journal->journal() : nullptr);
    return ok();
}

}  // namespace orlix::service
