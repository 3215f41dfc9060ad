// The journal writer of one run: builds the first record, applies each
// change and persists the whole record after it.
#include "internal/service/journal/operation_journal_writer.h"

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/base/time_text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"
#include "internal/service/journal/operation_journal_encoder.h"
#include "internal/service/journal/operation_journal_file.h"

namespace orlix::service {

namespace {

// The plan as the journal keeps it. A text that is not valid UTF-8 would be
// written with U+FFFD in its place and read back different from what was
// hashed, so such a plan is taken through its JSON once to hold exactly
// what a reader of the file sees.
Result<models::SystemExpandPlan> journalPlanCopy(const models::SystemExpandPlan& plan) {
    const std::string compact = toJson(plan);
    // The search is for the escape as written in the JSON text, not for the UTF-8 bytes of U+FFFD.
    // A plan without it is returned as it came, so only the others pay for the parse.
    if (compact.find("\\ufffd") == std::string::npos) return plan;
    const JsonValue value = TRY(JsonValue::parse(compact));
    return models::SystemExpandPlan::readJson(value);
}

// Used for the first record and for a step that ensureOperationJournalStep adds later, so both
// have the same form. The type is stored after operationJournalText, and a later lookup has to
// compare in that form.
OperationJournalStep journalStepFromPlan(const models::SystemExpandPlanStep& step) {
    OperationJournalPartition partition = operationJournalStepPartition(step);
    for (std::string* text : {&partition.DiskID, &partition.DiskPath, &partition.PartitionGUID, &partition.Role})
        *text = operationJournalText(*text);
    OperationJournalStep s;
    s.Index = step.Index;
    s.Type = operationJournalText(step.Type.text());
    s.Description = operationJournalText(step.Description);
    s.Status = operationJournalText(step.Status);
    s.Partition = std::move(partition);
    return s;
}

// The commit phase a checkpoint name sets, or empty when it sets none.
std::string_view commitPhaseOf(std::string_view name) {
    // The view returned points into this static table and not at `name`, so it outlives the
    // checkpoint's text. An empty answer lets the caller keep the phase it has.
    static constexpr std::string_view phases[] = {
        checkpointGptCommitStarted, "backup_gpt_apply_started", "backup_gpt_applied", "primary_gpt_apply_started",
        "primary_gpt_applied",      "disk_refreshed",           "postflight_verified"};
    for (std::string_view phase : phases)
        if (name == phase) return phase;
    return {};
}

// Whether `next` continues the copy run `last` records, and `last` is still
// short enough to take it.
bool mergesIntoLastChunk(const OperationJournalCheckpoint& last, const OperationJournalCheckpoint& next) {
    if (last.Name != "chunk_completed" || next.Name != "chunk_completed") return false;
    if (last.Direction != next.Direction || last.TotalBytes != next.TotalBytes) return false;
    // The length is tested before the merge, so an entry can end past the limit: with a limit of
    // 64 and a last run of 60, a chunk of 8 still joins and makes 68, and the one after it starts
    // a new entry. Progress must follow on without a gap too: after 60 copied bytes that chunk has
    // to report 68.
    if (last.Bytes >= engine::maxUnrecordedCopyBytes || next.CopiedBytes != last.CopiedBytes + next.Bytes) return false;
    // Upwards a run continues above the last one, downwards below it.
    if (next.SourceOffset == last.SourceOffset + last.Bytes && next.TargetOffset == last.TargetOffset + last.Bytes)
        return true;
    return last.SourceOffset == next.SourceOffset + next.Bytes && last.TargetOffset == next.TargetOffset + next.Bytes;
}

// One record of both runs: where the lower one starts, both lengths, the
// later progress and when it was written.
OperationJournalCheckpoint mergedChunk(const OperationJournalCheckpoint& last, const OperationJournalCheckpoint& next) {
    // Starting from `next` keeps its sequence, time, progress and percent. Taking the lower
    // offsets serves both directions: 10 bytes at 100 and then 10 at 90 give 20 bytes at 90.
    OperationJournalCheckpoint m = next;
    m.SourceOffset = std::min(last.SourceOffset, next.SourceOffset);
    m.TargetOffset = std::min(last.TargetOffset, next.TargetOffset);
    m.Bytes = last.Bytes + next.Bytes;
    return m;
}

}  // namespace

std::string operationJournalNow() {
    return formatTimeRFC3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// The 16 bytes become 32 hex digits, cut 8-4-4-4-12, and four hyphens make 36 characters. A failed
// random source is returned as an error, so no identifier is built from unfilled bytes.
Result<std::string> newOperationID() {
    uint8_t bytes[16];
    TRY(fillRandom(bytes, sizeof bytes));
    const std::string hex = hexLower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

bool namesOperationJournalFile(std::string_view path) {
    const std::string name = asciiLower(winpath::base(winpath::clean(trimSpace(path))));
    const std::string journal(operationJournalFileName);
    if (name == journal || name == journal + ".bak") return true;
    return name.starts_with(".operation_journal_") && name.ends_with(".tmp");
}

std::string defaultOperationJournalPath(std::string_view resultPath) {
    const std::string_view trimmed = trimSpace(resultPath);
    if (!trimmed.empty()) {
        const std::string folder = winpath::dir(trimmed);
        // A bare file name has the folder "." and falls through. So "C:\out\result.json" gives
        // "C:\out\operation_journal.json", while "result.json" and a blank path give
        // "operation_journal.json".
        if (folder != ".") return winpath::join({folder, operationJournalFileName});
    }
    return std::string(operationJournalFileName);
}

Result<std::string> defaultLocalOperationJournalPath() {
    auto folder = platform::platform().system().localAppDataFolder();
    if (!folder) return fail(errorf("resolve operation journal directory: %w", folder.error()));
    const std::string_view trimmed = trimSpace(*folder);
    if (trimmed.empty()) return fail(Error::make("operation journal directory is empty"));
    return winpath::join({trimmed, operationJournalDataFolder, operationJournalFileName});
}

operationJournalWriter::operationJournalWriter(std::string path, OperationJournal journal)
    : path_(std::move(path)), journal_(std::move(journal)), encoder_(std::make_unique<operationJournalEncoder>()) {}

// Defined here, where operationJournalEncoder is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
operationJournalWriter::~operationJournalWriter() = default;

// The identifier, the plan copy and the hash are made before the first write, so a failure in one
// of them leaves no new record behind. When the first write itself fails, the writer is dropped
// and the caller gets only the error.
Result<std::unique_ptr<operationJournalWriter>> operationJournalWriter::create(std::string_view path,
                                                                               const models::SystemExpandPlan& plan,
                                                                               std::string_view environment) {
    std::string resolved(trimSpace(path));
    if (resolved.empty()) resolved = TRY(defaultLocalOperationJournalPath());
    auto id = newOperationID();
    if (!id) return fail(errorf("generate operation id: %w", id.error()));
    auto planCopy = journalPlanCopy(plan);
    if (!planCopy) return fail(errorf("marshal operation plan: %w", planCopy.error()));
    // Hash, byte counts, partitions and steps all come from the copy and not from `plan`, so they
    // agree with the plan stored in the record.
    auto planHash = operationPlanHash(*planCopy);
    if (!planHash) return fail(errorf("marshal operation plan: %w", planHash.error()));

    const std::string now = operationJournalNow();
    OperationJournal journal;
    journal.OperationID = std::move(*id);
    journal.Version = 1;
    journal.CreatedAt = now;
    journal.UpdatedAt = now;
    journal.ExecutionEnvironment = operationJournalText(environment);
    journal.PlanHash = std::move(*planHash);
    journal.RequestedBytes = planCopy->RequestedBytes;
    journal.ActualBytes = planCopy->ActualBytes;
    journal.Partitions = operationJournalPartitionsFromPlan(*planCopy);
    for (const models::SystemExpandPlanStep& step : planCopy->Steps) journal.Steps.push_back(journalStepFromPlan(step));
    journal.Plan = std::move(*planCopy);

    std::unique_ptr<operationJournalWriter> writer(
        new operationJournalWriter(winpath::clean(resolved), std::move(journal)));
    // The first write carries the creation time as its update time too.
    TRY(writer->persistAt(now));
    return writer;
}

std::unique_ptr<operationJournalWriter> operationJournalWriter::resume(std::string_view path,
                                                                     OperationJournal journal) {
    // A move that failed half way goes on: that failure is over.
    journal.FailureReason.clear();
    // The mark path starts empty and the copies setting starts as JournalOnly, so a caller that
    // needs the mark has to set both before the first change. Unlike in create(), a blank path is
    // not replaced by the default one.
    return std::unique_ptr<operationJournalWriter>(
        new operationJournalWriter(winpath::clean(trimSpace(path)), std::move(journal)));
}

// A step is found by index and type together, so the same index with another type gets its own
// entry. The answer is a position because push_back may move the entries; the Mark methods take
// their reference only after this call.
size_t operationJournalWriter::ensureOperationJournalStep(const models::SystemExpandPlanStep& step) {
    const std::string type = operationJournalText(step.Type.text());
    for (size_t i = 0; i < journal_.Steps.size(); ++i)
        if (journal_.Steps[i].Index == step.Index && journal_.Steps[i].Type == type) return i;
    journal_.Steps.push_back(journalStepFromPlan(step));
    return journal_.Steps.size() - 1;
}

Status operationJournalWriter::persist() { return persistAt(operationJournalNow()); }

// The order matters: sequence and time are set before the checksum is taken, and the checksum is
// stored before the bytes are made, so the file carries the checksum of the record it holds.
Status operationJournalWriter::persistAt(std::string updatedAt) {
    const uint64_t sequence = journal_.Sequence;
    std::string previousUpdatedAt = std::move(journal_.UpdatedAt);
    std::string previousChecksum = std::move(journal_.Checksum);
    // Moves the saved strings back, so it can run only once in a call; each failing path runs it
    // just before returning. A failed write at sequence 7 leaves 7, and the next try is 8 again.
    auto restore = [&] {
        journal_.Sequence = sequence;
        journal_.UpdatedAt = std::move(previousUpdatedAt);
        journal_.Checksum = std::move(previousChecksum);
    };
    journal_.Sequence = sequence + 1;
    journal_.UpdatedAt = std::move(updatedAt);
    // The move above leaves this string with unspecified content; once cleared, it cannot carry
    // the old checksum into the new one.
    journal_.Checksum.clear();
    auto checksum = encoder_->checksum(journal_);
    if (!checksum) {
        restore();
        return fail(errorf("marshal operation journal checksum payload: %w", checksum.error()));
    }
    journal_.Checksum = std::move(*checksum);
    encoder_->file(journal_, buffer_);
    // At least one of the two is true in every case. With a mark path, WithMark sets both and
    // MarkOnly leaves the journal out; without one, even MarkOnly writes to the journal.
    const bool toMark = copies_ != operationJournalCopies::JournalOnly && !mirrorPath_.empty();
    const bool toJournal = copies_ != operationJournalCopies::MarkOnly || mirrorPath_.empty();
    // The mark goes first: while a move is in flight it is the record that counts.
    if (toMark) {
        // A mark that refuses the bytes ends the call before the journal is written, so the
        // journal does not get a record the mark lacks.
        if (Status marked = writeOperationJournalBytes(mirrorPath_, buffer_, mirrorLastWritten_); !marked) {
            lastMirrored_ = false;
            restore();
            return fail(errorf("write operation journal mark %s: %w", mirrorPath_, marked.error()));
        }
        // Copied, not swapped, because the journal write below needs the same bytes.
        mirrorLastWritten_ = buffer_;
    }
    // A record the mark holds stands, sequence and all: the journal itself
    // catches up at its next write.
    lastMirrored_ = toMark;
    // This error stays only when the journal is left out. The mark has then taken the record, so
    // the branch below returns ok and the text does not reach the caller; it serves to make
    // primaryCurrent_ false.
    Status written = fail(Error::make("operation journal waits while its volume moves"));
    if (toJournal) written = writeOperationJournalBytes(path_, buffer_, lastWritten_);
    primaryCurrent_ = written.has_value();
    if (!written) {
        if (toMark) return ok();
        restore();
        return written;
    }
    // The swap avoids copying the whole record. It runs only after the journal took the bytes, so
    // lastWritten_ still holds the last good ones after a failure.
    std::swap(lastWritten_, buffer_);
    return ok();
}

Status operationJournalWriter::MarkStepRunning(const models::SystemExpandPlanStep& step) {
    const std::string now = operationJournalNow();
    OperationJournalStep& s = journal_.Steps[ensureOperationJournalStep(step)];
    s.Status = models::StepStatusRunning;
    s.Error.clear();
    // A step that runs again keeps its first start time; only the earlier error is dropped.
    if (s.StartedAt.empty()) s.StartedAt = now;
    return persist();
}

Status operationJournalWriter::MarkStepSucceeded(const models::SystemExpandPlanStep& step) {
    OperationJournalStep& s = journal_.Steps[ensureOperationJournalStep(step)];
    s.Status = models::StepStatusSucceeded;
    s.Error.clear();
    s.CompletedAt = operationJournalNow();
    return persist();
}

Status operationJournalWriter::MarkStepFailed(const models::SystemExpandPlanStep& step, const Error* stepErr) {
    OperationJournalStep& s = journal_.Steps[ensureOperationJournalStep(step)];
    s.Status = models::StepStatusFailed;
    s.CompletedAt = operationJournalNow();
    // Without an error object the step is still marked failed, and any error text and failure
    // reason recorded before stay. With one, a single write carries the reason for both step and
    // operation.
    if (stepErr != nullptr) {
        s.Error = operationJournalText(stepErr->text());
        journal_.FailureReason = s.Error;
    }
    return persist();
}

Status operationJournalWriter::MarkOperationFailed(const Error* err) {
    if (err != nullptr) journal_.FailureReason = operationJournalText(err->text());
    return persist();
}

Status operationJournalWriter::MarkOperationCompleted() {
    journal_.OperationCompleted = true;
    journal_.LastSuccessfulCheckpoint = checkpointOperationCompleted;
    return persist();
}

Status operationJournalWriter::RecordLocalVolumeLockResults(const std::vector<OperationJournalVolumeLock>& results,
                                                            const Error* lockErr) {
    // Copied first and then converted in place, so the caller's results stay as they are. A null
    // `lockErr` also clears the error of an earlier call.
    journal_.LocalVolumeLockResults = results;
    for (OperationJournalVolumeLock& r : journal_.LocalVolumeLockResults)
        for (std::string* text : {&r.StepType, &r.PartitionGUID, &r.VolumePath, &r.Status, &r.Error})
            *text = operationJournalText(*text);
    journal_.LocalVolumeLockError = lockErr != nullptr ? operationJournalText(lockErr->text()) : std::string();
    return persist();
}

Status operationJournalWriter::RecordMoveCheckpoint(const models::SystemExpandPlanStep& step,
                                                    const engine::MovePartitionCheckpoint& checkpoint) {
    // persistAt adds one to the sequence, so a checkpoint carries the number of the record that
    // first holds it: at 41 both get 42. If that write fails, the next try uses 42 again.
    OperationJournalCheckpoint cp{.Name = operationJournalText(checkpoint.Name),
                                  .Sequence = journal_.Sequence + 1,
                                  .At = operationJournalNow(),
                                  .StepIndex = step.Index,
                                  .StepType = operationJournalText(step.Type.text()),
                                  .SourceOffset = checkpoint.SourceOffset,
                                  .TargetOffset = checkpoint.TargetOffset,
                                  .Bytes = checkpoint.Bytes,
                                  .CopiedBytes = checkpoint.CopiedBytes,
                                  .TotalBytes = checkpoint.TotalBytes,
                                  .Percent = checkpoint.Percent,
                                  .FinalOffset = checkpoint.FinalOffset,
                                  .Direction = operationJournalText(checkpoint.Direction.text()),
                                  .Message = operationJournalText(checkpoint.Message)};

    // A checkpoint whose write fails must leave no trace. Rather than copy
    // the whole journal (thousands of checkpoints in a large move) for every
    // chunk, the change is made in place and taken back on failure.
    const size_t stepCount = journal_.Steps.size();
    std::string previousLastName = std::move(journal_.LastSuccessfulCheckpoint);
    std::optional<OperationJournalCheckpoint> previousLast = std::move(journal_.LastCheckpoint);
    const bool previousCommitStarted = journal_.CommitStarted;
    // Copied, unlike the two moved out above: a checkpoint that sets no phase leaves the current
    // one in the record, and a move would lose it.
    std::string previousPhase = journal_.CommitPhase;

    const size_t at = ensureOperationJournalStep(step);
    journal_.LastSuccessfulCheckpoint = cp.Name;
    journal_.LastCheckpoint = cp;
    if (cp.Name == checkpointGptCommitStarted) journal_.CommitStarted = true;
    if (std::string_view phase = commitPhaseOf(cp.Name); !phase.empty()) journal_.CommitPhase = phase;
    std::vector<OperationJournalCheckpoint>& list = journal_.Steps[at].Checkpoints;
    std::optional<OperationJournalCheckpoint> merged;
    if (!list.empty() && mergesIntoLastChunk(list.back(), cp)) {
        merged = list.back();
        // The entry now covers the whole run, while LastCheckpoint still describes the newest
        // chunk: after 4 bytes at 0 and 4 at 4, the entry says 8 bytes at 0 and LastCheckpoint
        // says 4 bytes at 4.
        list.back() = mergedChunk(list.back(), cp);
    } else {
        list.push_back(std::move(cp));
    }

    Status written = persist();
    if (!written && !lastMirrored_) {
        if (merged)
            journal_.Steps[at].Checkpoints.back() = std::move(*merged);
        else
            journal_.Steps[at].Checkpoints.pop_back();
        // Shrunk only after the checkpoint is taken back, because `at` may be the entry this call
        // appended, which goes away here.
        journal_.Steps.resize(stepCount);
        journal_.LastSuccessfulCheckpoint = std::move(previousLastName);
        journal_.LastCheckpoint = std::move(previousLast);
        journal_.CommitStarted = previousCommitStarted;
        journal_.CommitPhase = std::move(previousPhase);
    }
    return written;
}

void operationJournalWriter::RecordWarning(const Error& err) {
    if (warningSink_) warningSink_(err);
}

}  // namespace orlix::service
