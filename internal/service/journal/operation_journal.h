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
// After a move's commit: the installed Windows' WinRE registration was made
// to follow the partition (or needed nothing), or could not be; the Message
// says what happened. Neither sets a commit phase.
inline constexpr std::string_view checkpointWinreUpdated = "winre_updated";
inline constexpr std::string_view checkpointWinreUpdateFailed = "winre_update_failed";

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

// Both fail only when the SHA-256 library does.
Result<std::string> operationJournalChecksum(const OperationJournal& journal);
Result<std::string> operationPlanHash(const models::SystemExpandPlan& plan);
std::vector<OperationJournalPartition> operationJournalPartitionsFromPlan(const models::SystemExpandPlan& plan);
OperationJournal cloneOperationJournal(const OperationJournal& journal);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// as the JSON writer would write it. Texts enter the journal this way so
// that a journal read back serializes to the same bytes, and so checksums to
// the same value, as the record that was written.
std::string operationJournalText(std::string_view text);

// The partition a plan step acts on, as the plan describes it before the step.
OperationJournalPartition operationJournalStepPartition(const models::SystemExpandPlanStep& step);

}  // namespace orlix::service
