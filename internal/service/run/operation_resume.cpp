#include "internal/service/run/operation_resume.h"

#include <algorithm>
#include <map>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/partition_ref.h"
#include "internal/base/text.h"
#include "internal/engine/v1/move_partition_windows.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal_file.h"
#include "internal/service/journal/operation_journal_mirror.h"

namespace orlix::service {

namespace {

using models::SystemExpandPlanStep;

// A journal file as found: absent, sound, or damaged.
struct journalFile {
    std::string path;
    // Also true for a file that exists but could not be read, which lets the refusal message tell
    // damaged from missing.
    bool present = false;
    std::optional<OperationJournal> journal;
    // Holds the read error or the validation error. It is never set together with journal, and
    // both stay empty when the file is absent.
    std::optional<Error> damage;
};

// Has no failure of its own: the outcome is in the fields, and callers test journal alone to learn
// whether the record can be used.
journalFile readJournalFile(std::string path) {
    journalFile f;
    f.path = std::move(path);
    auto bytes = platform::platform().files().readFile(f.path);
    if (!bytes) {
        // A file that exists but cannot be read counts as damaged.
        if (!bytes.error().is(platform::errNotExist())) {
            f.present = true;
            f.damage = bytes.error();
        }
        return f;
    }
    f.present = true;
    auto journal = validateOperationJournalFilePayload(*bytes);
    if (journal)
        f.journal = std::move(*journal);
    else
        f.damage = journal.error();
    return f;
}

// A scenario without a known value gives an empty view, which in sameTask equals only an empty
// SourceKind.
std::string_view scenarioSourceKind(const models::ScenarioName& scenario) {
    if (!scenario.value()) return {};
    switch (*scenario.value()) {
        case models::OperationScenario::SystemExpandPartition: return models::SourceKindPartition;
        case models::OperationScenario::SystemExpandUnallocated: return models::SourceKindUnallocated;
        case models::OperationScenario::SystemExpandPartitionMigration: return models::SourceKindPartitionMigration;
        case models::OperationScenario::PartitionSpaceRelease: return models::SourceKindPartitionSpaceRelease;
    }
    return {};
}

// Compares the parsed values and not the text, so two spellings that parse to the same GUID match.
bool sameGuid(std::string_view a, std::string_view b) { return PartitionGuid::parse(a) == PartitionGuid::parse(b); }

// Whether the recorded plan was built for this very task: the same request,
// made from the same layout. A task the client writes again from the layout
// a run left behind names other places, and is a new task.
bool sameTask(const models::SystemExpandPlan& plan, const models::BuildOperationPlanRequest& request) {
    if (plan.SourceKind != scenarioSourceKind(request.Scenario)) return false;
    // The place of the source is compared only when the request names a source partition. Target
    // offset and size always count: if a run grew the target from 100 to 150 GB, a request written
    // afterwards carries 150 and no longer matches the plan that recorded 100.
    if (const auto& r = request.SystemExpand)
        return sameGuid(plan.TargetPartitionGUID, r->TargetPartitionGUID) &&
               sameGuid(plan.SourcePartitionGUID, r->SourcePartitionGUID) && plan.RequestedBytes == r->RequestedBytes &&
               plan.TargetOffset == r->TargetOffset && plan.TargetSize == r->TargetSize &&
               (r->SourcePartitionGUID.empty() ||
                (plan.SourceOffset == r->SourceOffset && plan.SourceSize == r->SourceSize));
    // The plan keeps the partition to be released in its target fields, so the request's original
    // offset and size are held against those.
    if (const auto& r = request.ReleasePartitionSpace)
        return sameGuid(plan.TargetPartitionGUID, r->PartitionGUID) && plan.ReleaseFrontBytes == r->ReleaseFrontBytes &&
               plan.ReleaseBackBytes == r->ReleaseBackBytes && plan.TargetOffset == r->OriginalOffset &&
               plan.TargetSize == r->OriginalSize;
    // A request that carries neither part matches no record.
    return false;
}

// Index and type must both agree. The pointer leads into the journal passed in and is null when
// the plan has no such step, so callers check it before reading the drive letter.
const SystemExpandPlanStep* planStepOf(const OperationJournal& j, const OperationJournalStep& s) {
    for (const SystemExpandPlanStep& p : j.Plan.Steps)
        if (p.Index == s.Index && p.Type == s.Type) return &p;
    return nullptr;
}

// "C: {guid}", or the GUID alone.
std::string partitionLabel(const OperationJournal& j, const OperationJournalStep& s) {
    const SystemExpandPlanStep* planned = planStepOf(j, s);
    const std::string guid = "{" + engine::normalizeIdentity(s.Partition.PartitionGUID) + "}";
    if (planned == nullptr || planned->DriveLetter.empty()) return "partition " + guid;
    return "partition " + planned->DriveLetter + " " + guid;
}

// A damaged or missing record whose backup shows a move in flight: going
// on from an older record could copy from bytes the move already overwrote.
Status refuseUnreadableDuringMove(const journalFile& f) {
    // With a sound record the backup is not consulted at all, even if it shows a move that the
    // newer record has since finished.
    if (f.journal) return ok();
    const journalFile backup = readJournalFile(f.path + ".bak");
    // A backup that is itself absent or damaged gives no evidence of a move, so it does not block
    // the task.
    if (!backup.journal) return ok();
    const OperationJournalStep* move = operationJournalMoveInFlight(*backup.journal);
    if (move == nullptr) return ok();
    const std::string what = f.present ? format("is damaged (%s)", f.damage ? f.damage->text() : std::string())
                                       : std::string("is missing");
    return fail(
        errorf("operation journal %s %s while its backup shows step %d (%s) moving a partition; the move "
               "cannot be continued safely, so the disks are left as they are",
               f.path, what, move->Index, move->Type.text()));
}

// The reverse lookup of planStepOf. Null means the journal holds no entry for the planned step,
// which callers treat as not finished and not started.
const OperationJournalStep* journalStepOf(const OperationJournal& j, const SystemExpandPlanStep& planned) {
    for (const OperationJournalStep& s : j.Steps)
        if (s.Index == planned.Index && s.Type == planned.Type) return &s;
    return nullptr;
}

// Returns a position in the plan, not a step's Index. With steps succeeded, succeeded, running it
// gives 2. When all have succeeded it gives the number of steps, which is past the end, so the
// result must be checked before it is used to index.
size_t firstUnfinishedStep(const OperationJournal& j) {
    for (size_t i = 0; i < j.Plan.Steps.size(); ++i) {
        const OperationJournalStep* s = journalStepOf(j, j.Plan.Steps[i]);
        if (s == nullptr || s->Status != models::StepStatusSucceeded) return i;
    }
    return j.Plan.Steps.size();
}

// Where a partition may be: gone, or at an offset with a size.
struct place {
    bool present = true;
    uint64_t offset = 0;
    uint64_t size = 0;
    // Compares all three fields, so every "gone" place has to be built with zero offset and size,
    // as after() and liveOrGone do. Otherwise two missing partitions would compare as different.
    bool operator==(const place&) const = default;
};

std::string describe(const place& p) {
    if (!p.present) return "gone";
    return format("at offset %d with %d bytes", p.offset, p.size);
}

place before(const SystemExpandPlanStep& s) { return {true, s.ExpectedOriginalOffset, s.ExpectedOriginalSize}; }
place after(const SystemExpandPlanStep& s) {
    // A deleted partition has no final place, so the plan's final offset and size are not read for
    // this step type.
    if (s.Type.is(models::StepType::DeleteSourcePartition)) return {false, 0, 0};
    return {true, s.ExpectedFinalOffset, s.ExpectedFinalSize};
}

// Looks only at the one disk the plan names and keys its partitions by normalized GUID, so lookups
// must use a GUID normalized the same way.
Result<std::map<std::string, place>> livePartitions(const models::SystemExpandPlan& plan) {
    const std::vector<engine::DiskInfo> disks = TRY(engine::QueryAllDisks());
    for (const engine::DiskInfo& d : disks) {
        if (!d.Number || !engine::diskIDMatches(d, plan.DiskID)) continue;
        std::map<std::string, place> live;
        // An entry without a GUID, offset or size is left out and later reads as gone. That makes
        // the disk check fail unless the record expects the partition to be gone.
        for (const engine::MSFTPartitionInfo& p : TRY(engine::QueryPartitionsByDiskNumber(*d.Number)))
            if (p.Guid && p.Offset && p.Size) live[engine::normalizeIdentity(*p.Guid)] = place{true, *p.Offset, *p.Size};
        return live;
    }
    return fail(errorf("disk %s is not present", plan.DiskID));
}

place liveOrGone(const std::map<std::string, place>& live, const std::string& guid) {
    auto it = live.find(guid);
    return it == live.end() ? place{false, 0, 0} : it->second;
}

}  // namespace

bool operationJournalInterrupted(const OperationJournal& journal) {
    // A failed run is not an interrupted one, even if it left a partition half moved; that case is
    // found by operationJournalMoveInFlight, which does not look at these fields.
    if (journal.OperationCompleted || !journal.FailureReason.empty()) return false;
    bool started = false;
    for (const OperationJournalStep& s : journal.Steps) {
        // One failed step is enough, even if the run had no time to record a failure reason.
        if (s.Status == models::StepStatusFailed) return false;
        if (s.Status == models::StepStatusRunning || s.Status == models::StepStatusSucceeded) started = true;
    }
    return started;
}

const OperationJournalStep* operationJournalMoveInFlight(const OperationJournal& journal) {
    for (const OperationJournalStep& s : journal.Steps) {
        if (!models::isMoveStepType(s.Type) || s.Status == models::StepStatusSucceeded) continue;
        bool started = false, undone = false;
        for (const OperationJournalCheckpoint& cp : s.Checkpoints) {
            if (cp.Name == "copy_started") started = true;
            // An undone copy left the partition as it was.
            if (cp.Name == engine::checkpointRollbackCompleted) undone = true;
        }
        if (started && !undone) return &s;
    }
    return nullptr;
}

std::vector<moveInFlightMark> findMovesInFlight() {
    std::vector<moveInFlightMark> found;
    for (std::string& path : findOperationJournalMirrors()) {
        const journalFile f = readJournalFile(std::move(path));
        if (!f.journal) continue;
        const OperationJournalStep* move = operationJournalMoveInFlight(*f.journal);
        if (move == nullptr) continue;
        const SystemExpandPlanStep* planned = planStepOf(*f.journal, *move);
        // The path is taken from f because the loop variable was moved from. The drive letter
        // stays empty when the plan has no step that fits the recorded one.
        found.push_back({f.path, move->Partition.PartitionGUID, planned ? planned->DriveLetter : std::string()});
    }
    return found;
}

Result<std::optional<interruptedOperationRun>> findInterruptedOperationRun(
    std::string_view journalPath, const models::BuildOperationPlanRequest& request) {
    // The marks first: a move in flight is a state of the disk, whatever the
    // task that finds it.
    std::vector<journalFile> marks;
    // All marks are loaded before any is judged, because flight and best later point into this
    // vector; adding to it after that could leave them dangling.
    for (std::string& path : findOperationJournalMirrors(journalPath)) marks.push_back(readJournalFile(std::move(path)));
    const journalFile* flight = nullptr;
    for (const journalFile& m : marks) {
        // Runs for each mark before the choice is used, so one unreadable mark whose backup shows
        // a move stops the task even if another mark is sound.
        TRY(refuseUnreadableDuringMove(m));
        // Among several marks with a move in flight the highest sequence wins: of 12 and 15, the
        // second is taken. On a tie the first one found stays.
        if (m.journal && operationJournalMoveInFlight(*m.journal) != nullptr &&
            (flight == nullptr || m.journal->Sequence > flight->journal->Sequence))
            flight = &m;
    }
    if (flight != nullptr) {
        const OperationJournal& j = *flight->journal;
        const OperationJournalStep& move = *operationJournalMoveInFlight(j);
        if (!sameTask(j.Plan, request))
            return fail(
                errorf("%s is half moved by an interrupted task (step %d, %s, recorded in %s); run that task "
                       "again to finish the move: no other task can run before it, and nothing was changed",
                       partitionLabel(j, move), move.Index, move.Type.text(), flight->path));
        interruptedOperationRun run;
        // Copied, since the marks are local and end with this call.
        run.journal = j;
        run.journalPath = std::string(journalPath);
        // The journal may be its own mark.
        if (flight->path != trimSpace(journalPath)) run.mirrorPath = flight->path;
        // The journal at its usual path never counts over the mark while it
        // may lie on the half-moved volume, whose file system is not whole.
        const SystemExpandPlanStep* planned = planStepOf(j, move);
        if (!pathOnPartitionVolume(journalPath, move.Partition.PartitionGUID, planned ? planned->DriveLetter : "")) {
            const journalFile primary = readJournalFile(std::string(journalPath));
            // The journal replaces the mark only if it belongs to the same operation and is newer.
            // With the mark at sequence 40, a journal at 42 is used and one at 40 is not.
            // Sequences of different operations say nothing about each other.
            if (primary.journal && primary.journal->OperationID == j.OperationID && primary.journal->Sequence > j.Sequence)
                run.journal = *primary.journal;
        }
        // Computed from run.journal and not from j, because the newer journal may have just
        // replaced the mark and may show more steps finished.
        run.firstUnfinished = firstUnfinishedStep(run.journal);
        return run;
    }

    // No move in flight: the newest sound record of this task, the journal's
    // or a mark left by its run.
    const journalFile primary = readJournalFile(std::string(journalPath));
    // The journal is the starting choice, and a mark displaces it only as a later record of the
    // same operation. With the journal at 20, a mark at 21 wins, but a mark at 30 from another
    // operation is passed over. Without a matching journal, the first matching mark sets the
    // operation.
    const journalFile* best = primary.journal && sameTask(primary.journal->Plan, request) ? &primary : nullptr;
    for (const journalFile& m : marks) {
        if (!m.journal || !sameTask(m.journal->Plan, request)) continue;
        if (best == nullptr || (m.journal->OperationID == best->journal->OperationID &&
                                m.journal->Sequence > best->journal->Sequence))
            best = &m;
    }
    if (best == nullptr) {
        // A damaged or missing journal matters only here, when no sound record of the task was
        // found; a usable mark makes up for it.
        TRY(refuseUnreadableDuringMove(primary));
        return std::nullopt;
    }
    const OperationJournal& j = *best->journal;
    // A run of this very task that completed just before the power failed,
    // before its result was written, is reported as it ended rather than
    // run again.
    if (!operationJournalInterrupted(j) && !j.OperationCompleted) return std::nullopt;
    interruptedOperationRun run;
    run.journal = j;
    run.journalPath = std::string(journalPath);
    for (const journalFile& m : marks)
        if (m.journal && m.journal->OperationID == j.OperationID && m.path != trimSpace(journalPath))
            run.mirrorPath = m.path;
    // For a completed run whose steps all succeeded this equals the number of steps, so no step is
    // left to carry on.
    run.firstUnfinished = firstUnfinishedStep(j);
    return run;
}

Status checkInterruptedRunDisks(const interruptedOperationRun& run) {
    const models::SystemExpandPlan& plan = run.journal.Plan;
    auto mismatch = [&](const std::string& what) {
        return fail(errorf("the disks do not match the interrupted run in %s: %s", run.journalPath, what));
    };
    auto live = livePartitions(plan);
    // A failed query is reported as a mismatch too, since the run must not go on over disks that
    // could not be checked.
    if (!live) return mismatch(live.error().text());

    // The last word on each partition a started step acted on.
    std::map<std::string, std::vector<place>> expected;
    std::map<std::string, int64_t> expectedBy;
    // Goes through the finished steps and the first unfinished one in plan order, and each step
    // overwrites what an earlier one expected of the same partition. If step 1 shrinks a partition
    // and step 2 moves it, only the places of step 2 are compared.
    for (size_t i = 0; i < plan.Steps.size() && i <= run.firstUnfinished; ++i) {
        const SystemExpandPlanStep& s = plan.Steps[i];
        const std::string guid = engine::normalizeIdentity(s.PartitionGUID);
        if (guid.empty()) continue;
        if (i < run.firstUnfinished) {
            expected[guid] = {after(s)};
        } else {
            const OperationJournalStep* recorded = journalStepOf(run.journal, s);
            // The second test catches a move that was recorded as failed after its copy had
            // started: its status is not running, yet the disk may already show the new place.
            const bool started = recorded != nullptr && (recorded->Status == models::StepStatusRunning ||
                                                         recorded == operationJournalMoveInFlight(run.journal));
            // A step that never started allows only the old place. A started one allows both,
            // since the change may have reached the disk just before the run stopped: a move from
            // offset 1000 to 3000 may show either. File migration leaves the partition where it
            // is, so it adds no second place.
            expected[guid] = {before(s)};
            if (started && !s.Type.is(models::StepType::MigrateSourcePartitionFiles))
                expected[guid].push_back(after(s));
        }
        expectedBy[guid] = s.Index;
    }
    for (const auto& [guid, allowed] : expected) {
        const place now = liveOrGone(*live, guid);
        if (std::find(allowed.begin(), allowed.end(), now) != allowed.end()) continue;
        std::string want = describe(allowed[0]);
        for (size_t k = 1; k < allowed.size(); ++k) want += " or " + describe(allowed[k]);
        return mismatch(format("partition {%s} is %s, but step %d left it %s", guid, describe(now), expectedBy[guid],
                               want));
    }
    return ok();
}

namespace {

engine::MovePartitionCheckpoint moveCheckpointOf(const OperationJournalCheckpoint& cp) {
    engine::MovePartitionCheckpoint m;
    m.Name = cp.Name;
    m.SourceOffset = cp.SourceOffset;
    m.TargetOffset = cp.TargetOffset;
    m.Bytes = cp.Bytes;
    m.CopiedBytes = cp.CopiedBytes;
    m.TotalBytes = cp.TotalBytes;
    m.FinalOffset = cp.FinalOffset;
    m.Direction = cp.Direction;
    m.Message = cp.Message;
    return m;
}

// The undo a step's records show, if it began: where it copies and how far
// its recorded stretches got.
bool recordedRollback(const OperationJournalStep& recorded, interruptedStepResume& r) {
    for (const OperationJournalCheckpoint& cp : recorded.Checkpoints) {
        if (cp.Name == engine::checkpointRollbackStarted) {
            r.rollback = true;
            r.rollbackRegion = engine::moveRollbackRegionFromRecord(moveCheckpointOf(cp));
            r.rollbackWhy = cp.Message;
            r.rollbackCopiedBytes = 0;
        } else if (r.rollback && cp.Name == engine::checkpointRollbackChunkCompleted) {
            const auto end = engine::moveRollbackRecordedWalkEnd(moveCheckpointOf(cp), r.rollbackRegion);
            r.rollbackCopiedBytes = std::max(r.rollbackCopiedBytes, end.value_or(cp.CopiedBytes));
        }
    }
    return r.rollback;
}

// Turns a chunk record into the distance walked from the start of the move. If the step has no
// known direction the walk cannot be placed in the partition, and the plain count of copied bytes
// is used.
uint64_t recordedWalkEnd(const OperationJournalCheckpoint& cp, const SystemExpandPlanStep& s) {
    engine::MovePartitionCheckpoint chunk;
    chunk.SourceOffset = cp.SourceOffset;
    chunk.Bytes = cp.Bytes;
    if (!s.Direction.value()) return cp.CopiedBytes;
    // A record that does not lie in the partition is taken at its word, as
    // records always were.
    return engine::moveRecordedWalkEnd(chunk, s.ExpectedOriginalOffset, s.ExpectedOriginalSize, *s.Direction.value())
        .value_or(cp.CopiedBytes);
}

}  // namespace

Result<interruptedStepResume> interruptedStepResumeOf(const interruptedOperationRun& run) {
    const models::SystemExpandPlan& plan = run.journal.Plan;
    interruptedStepResume r;
    if (run.firstUnfinished >= plan.Steps.size()) return r;
    const SystemExpandPlanStep& s = plan.Steps[run.firstUnfinished];
    const OperationJournalStep* recorded = journalStepOf(run.journal, s);
    const bool inFlight = recorded != nullptr && recorded == operationJournalMoveInFlight(run.journal);
    if (recorded == nullptr || (recorded->Status != models::StepStatusRunning && !inFlight)) return r;
    if (s.Type.is(models::StepType::MigrateSourcePartitionFiles)) return r;

    const std::map<std::string, place> live = TRY(livePartitions(plan));
    const place now = liveOrGone(live, engine::normalizeIdentity(s.PartitionGUID));
    const bool atFinal = now == after(s);
    if (!models::isMoveStepType(s.Type)) {
        r.done = atFinal;
        return r;
    }
    // An undo goes on; the move itself never does once it was given up.
    if (recordedRollback(*recorded, r)) return r;
    // A table that already shows the new place was written after the copy
    // completed and was flushed.
    r.commitOnly = atFinal;
    for (const OperationJournalCheckpoint& cp : recorded->Checkpoints) {
        // The walk progress is where the recorded stretch ends: a copy of the
        // used space only counts fewer bytes copied than it walked.
        if (cp.Name == "chunk_completed") r.copiedBytes = std::max(r.copiedBytes, recordedWalkEnd(cp, s));
        // The boot sectors are written only once the copy is complete.
        if (cp.Name == "copy_completed" || cp.Name == "boot_sectors_updated" || cp.Name == checkpointGptCommitStarted)
            r.commitOnly = true;
        // Every byte recorded as copied: the commit may have begun unrecorded.
        if (cp.Name == "chunk_completed" && cp.TotalBytes != 0 && cp.CopiedBytes >= cp.TotalBytes) r.commitOnly = true;
    }
    return r;
}

}  // namespace orlix::service
