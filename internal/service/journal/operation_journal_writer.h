// The one writer of a run's journal: builds the record from the plan, keeps
// it current as the steps run, and writes every change to the journal (and,
// while a move is in flight, to the mark) as operation_journal.h describes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

// Where a write goes. While a move is in flight its record must be on the
// mark, so a write the mark did not take fails; and when the move is the
// journal's own volume's, nothing may be written into that volume at all.
enum class operationJournalCopies {
    JournalOnly,  // the journal's own path; the mark is left as it is
    WithMark,     // the mark, then the journal; the write stands when the mark took it
    MarkOnly,     // the mark alone; the journal's own path waits
};

// Receives warnings (journal writes that failed but did not stop the run).
using operationJournalWarningSink = std::function<void(const Error&)>;

class operationJournalEncoder;

class operationJournalWriter {
public:
    // Builds the first record from the plan and writes it (sequence 1).
    // A blank path means defaultLocalOperationJournalPath(). Errors:
    // "generate operation id: %w", "marshal operation plan: %w", and those
    // of writeOperationJournalFile.
    static Result<std::unique_ptr<operationJournalWriter>> create(std::string_view path,
                                                                  const models::SystemExpandPlan& plan,
                                                                  std::string_view environment);
    // Carries on the record of an interrupted run: its identifier, steps and
    // checkpoints stay, and the next write has the next sequence number.
    // Nothing is written until the first change.
    static std::unique_ptr<operationJournalWriter> resume(std::string_view path, OperationJournal journal);

    // The mark (operation_journal_mirror.h): a copy of the record at a fixed
    // place on a volume no step moves, by which any later run finds a move in
    // flight. Written as setCopies says; empty turns it off.
    void setMirrorPath(std::string path) { mirrorPath_ = std::move(path); }
    const std::string& MirrorPath() const { return mirrorPath_; }
    // Which copies a write goes to and which must take it.
    void setCopies(operationJournalCopies copies) { copies_ = copies; }
    // Whether the last write reached the journal's own path.
    bool PrimaryCurrent() const { return primaryCurrent_; }

    // Each changes the current record and persists it; the error is the
    // write's. A failed Mark keeps its change in memory for the next write;
    // a failed checkpoint leaves no trace.
    Status MarkStepRunning(const models::SystemExpandPlanStep& step);
    Status MarkStepSucceeded(const models::SystemExpandPlanStep& step);
    Status MarkStepFailed(const models::SystemExpandPlanStep& step, const Error* stepErr);
    Status MarkOperationFailed(const Error* err);
    Status MarkOperationCompleted();
    Status RecordLocalVolumeLockResults(const std::vector<OperationJournalVolumeLock>& results, const Error* lockErr);
    Status RecordMoveCheckpoint(const models::SystemExpandPlanStep& step,
                                const engine::MovePartitionCheckpoint& checkpoint);
    // Hands `err` to the warning sink when one is installed; writes nothing.
    void RecordWarning(const Error& err);

    void setWarningSink(operationJournalWarningSink sink) { warningSink_ = std::move(sink); }
    const std::string& OperationID() const { return journal_.OperationID; }
    const std::string& Path() const { return path_; }
    // The current record: the last write plus any change that failed to go out.
    const OperationJournal& journal() const { return journal_; }

    ~operationJournalWriter();
    operationJournalWriter(const operationJournalWriter&) = delete;
    operationJournalWriter& operator=(const operationJournalWriter&) = delete;

private:
    operationJournalWriter(std::string path, OperationJournal journal);
    // Sequence + 1, UpdatedAt (now, or `updatedAt`), checksum, file, all on
    // the current record; when the write fails, those three are put back.
    Status persist();
    Status persistAt(std::string updatedAt);
    // Position in journal_.Steps of the step (appended when missing).
    size_t ensureOperationJournalStep(const models::SystemExpandPlanStep& step);

    std::string path_;
    OperationJournal journal_;
    operationJournalWarningSink warningSink_;
    // Serializes each write from what earlier writes already serialized:
    // the plan, which never changes in a run, and the checkpoints, which
    // only grow.
    std::unique_ptr<operationJournalEncoder> encoder_;
    // The bytes of the last successful write: when the file still holds
    // them, it is known to be valid without parsing it again.
    std::string lastWritten_;
    std::string buffer_;
    std::string mirrorPath_;
    std::string mirrorLastWritten_;
    bool primaryCurrent_ = true;
    bool lastMirrored_ = false;
    operationJournalCopies copies_ = operationJournalCopies::JournalOnly;
};

// "newOperationJournalWriter" of the record layer, for callers that spell it so.
inline Result<std::unique_ptr<operationJournalWriter>> newOperationJournalWriter(std::string_view path,
                                                                                 const models::SystemExpandPlan& plan,
                                                                                 std::string_view environment) {
    return operationJournalWriter::create(path, plan, environment);
}

// "operation_journal.json" beside the result file (the bare name when the
// result path has no folder).
std::string defaultOperationJournalPath(std::string_view resultPath);

// Whether `path` names a file the journal keeps in its folder (the journal
// or a mark, its backup, its temporary files), whatever the letter case: a
// result written there would replace the record a later run depends on.
bool namesOperationJournalFile(std::string_view path);
// %LocalAppData%\Orlix\operation_journal.json: "resolve operation journal
// directory: %w", "operation journal directory is empty".
Result<std::string> defaultLocalOperationJournalPath();

// 36-character lower-case hex identifier from 16 random bytes.
Result<std::string> newOperationID();
std::string operationJournalNow();

}  // namespace orlix::service
