// The operation journal: a JSON file that records, while a plan runs, what
// the run intends (the plan and its partitions), how far it got (each step's
// status and times) and every checkpoint of a partition move. It exists so a
// run cut short by a crash or a power loss can be examined afterwards.
//
// Format. One JSON object (OperationJournal), keys in field order, indented
// by two spaces, one line feed at the end. "sequence" counts the writes of a
// run from 1. "checksum" is SHA-256, in lower-case hex, of the compact
// serialization of the same record with "checksum" set to "" (the canonical
// writer's escaping: HTML-safe, U+2028/9 escaped, invalid UTF-8 as U+FFFD),
// so it is defined over the known fields, not over the file's bytes.
//
// Durability. Every write goes to a fresh ".operation_journal_*.tmp" in the
// journal's folder, is flushed, and then replaces the journal by an atomic
// write-through rename, so the path always holds a whole journal. The journal
// it replaces is first copied to "<path>.bak", but only when it passes its
// checksum: a damaged file never becomes the backup. No file system promises
// that a rename survives a power loss before its volume is flushed, so the
// volume is flushed after the rename; only then has the write happened.
//
// Size. A move records one "chunk_completed" per flush of its copy, and a
// record that adjoins the step's last one is merged into it while that one
// covers less than engine::maxUnrecordedCopyBytes: a move keeps about one
// record per GiB copied, whatever its distance.
//
// One writer per run, used only on the executor's worker; no locking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/models/response/system_expand_plan.h"

namespace orlix {
class JsonWriter;
class JsonValue;
}  // namespace orlix

namespace orlix::service {

inline constexpr std::string_view operationJournalFileName = "operation_journal.json";
inline constexpr std::string_view operationJournalDataFolder = "Orlix";

// Commit phases and the checkpoint names that set them.
inline constexpr std::string_view checkpointGptCommitStarted = "gpt_commit_started";
inline constexpr std::string_view checkpointOperationCompleted = "operation_completed";

struct OperationJournalPartition {
    std::string DiskID;  // "diskId", omitted when empty
    std::string DiskPath;
    uint32_t DiskNumber = 0;
    uint64_t DiskSize = 0;
    uint32_t DiskSectorSize = 0;
    uint32_t PartitionNumber = 0;
    std::string PartitionGUID;  // "partitionGuid"
    uint64_t Offset = 0;
    uint64_t Size = 0;
    std::string Role;

    bool operator==(const OperationJournalPartition&) const = default;
    void writeJson(JsonWriter& w) const;
    static Result<OperationJournalPartition> readJson(const JsonValue& v);
};

struct OperationJournalCheckpoint {
    std::string Name;
    uint64_t Sequence = 0;
    std::string At;
    int64_t StepIndex = 0;
    std::string StepType;
    uint64_t SourceOffset = 0;
    uint64_t TargetOffset = 0;
    uint64_t Bytes = 0;
    uint64_t CopiedBytes = 0;
    uint64_t TotalBytes = 0;
    uint64_t Percent = 0;
    uint64_t FinalOffset = 0;
    std::string Direction;
    std::string Message;

    bool operator==(const OperationJournalCheckpoint&) const = default;
    void writeJson(JsonWriter& w) const;
    static Result<OperationJournalCheckpoint> readJson(const JsonValue& v);
};

struct OperationJournalStep {
    int64_t Index = 0;
    models::PlanStepType Type;
    std::string Description;
    std::string Status;
    std::string StartedAt;
    std::string CompletedAt;
    std::string Error;
    OperationJournalPartition Partition;
    std::vector<OperationJournalCheckpoint> Checkpoints;

    bool operator==(const OperationJournalStep&) const = default;
    void writeJson(JsonWriter& w) const;
    static Result<OperationJournalStep> readJson(const JsonValue& v);
};

struct OperationJournalVolumeLock {
    int64_t StepIndex = 0;
    std::string StepType;
    std::string PartitionGUID;
    std::string VolumePath;
    std::string Status;  // "locked", "already_locked", "failed"
    std::string Error;

    bool operator==(const OperationJournalVolumeLock&) const = default;
    void writeJson(JsonWriter& w) const;
    static Result<OperationJournalVolumeLock> readJson(const JsonValue& v);
};

struct OperationJournal {
    std::string OperationID;
    int64_t Version = 1;
    uint64_t Sequence = 0;
    std::string Checksum;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string ExecutionEnvironment;
    std::string PlanHash;
    uint64_t RequestedBytes = 0;
    uint64_t ActualBytes = 0;
    models::SystemExpandPlan Plan;
    std::vector<OperationJournalPartition> Partitions;
    std::vector<OperationJournalStep> Steps;
    bool CommitStarted = false;
    std::string CommitPhase;
    bool OperationCompleted = false;
    std::string FailureReason;
    std::string LastSuccessfulCheckpoint;
    std::optional<OperationJournalCheckpoint> LastCheckpoint;
    std::vector<OperationJournalVolumeLock> LocalVolumeLockResults;
    std::string LocalVolumeLockError;

    bool operator==(const OperationJournal&) const = default;
    void writeJson(JsonWriter& w) const;
    static Result<OperationJournal> readJson(const JsonValue& v);
};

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
// %LocalAppData%\Orlix\operation_journal.json: "resolve operation journal
// directory: %w", "operation journal directory is empty".
Result<std::string> defaultLocalOperationJournalPath();

// 36-character lower-case hex identifier from 16 random bytes.
Result<std::string> newOperationID();
std::string operationJournalNow();

// Both fail only when the SHA-256 library does.
Result<std::string> operationJournalChecksum(const OperationJournal& journal);
Result<std::string> operationPlanHash(const models::SystemExpandPlan& plan);
std::vector<OperationJournalPartition> operationJournalPartitionsFromPlan(const models::SystemExpandPlan& plan);
OperationJournal cloneOperationJournal(const OperationJournal& journal);

// Parses and checks the checksum: "checksum is empty", "checksum mismatch",
// or the parse error.
Result<OperationJournal> validateOperationJournalFilePayload(std::string_view bytes);
Status validateOperationJournalChecksum(const OperationJournal& journal);

Status writeOperationJournalFile(std::string_view path, const OperationJournal& journal);
Status operationJournalReplaceFile(std::string_view sourcePath, std::string_view targetPath);

}  // namespace orlix::service
