// The journal records in JSON, the two checksums and the partitions a plan
// names.
#include "internal/service/journal/operation_journal.h"

#include <set>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace orlix::service {

// Key names, their order and the choice between field and fieldOmitEmpty are part of the checksum,
// which hashes this output. Changing any of them makes journals already on disk compute to another
// value. Numbers are always written here, so an offset of 0 stays visible, while empty texts are
// left out.
void OperationJournalPartition::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldOmitEmpty("diskId", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.field("diskNumber", DiskNumber);
    w.field("diskSize", DiskSize);
    w.field("diskSectorSize", DiskSectorSize);
    w.field("partitionNumber", PartitionNumber);
    w.fieldOmitEmpty("partitionGuid", PartitionGUID);
    w.field("offset", Offset);
    w.field("size", Size);
    w.fieldOmitEmpty("role", Role);
    w.endObject();
}

// TRY returns at the first error, so a caller gets either a record whose reads all succeeded or an
// error, never a half-filled record.
Result<OperationJournalPartition> OperationJournalPartition::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationJournalPartition"));
    OperationJournalPartition p;
    TRY(r.get("diskId", p.DiskID));
    TRY(r.get("diskPath", p.DiskPath));
    TRY(r.get("diskNumber", p.DiskNumber));
    TRY(r.get("diskSize", p.DiskSize));
    TRY(r.get("diskSectorSize", p.DiskSectorSize));
    TRY(r.get("partitionNumber", p.PartitionNumber));
    TRY(r.get("partitionGuid", p.PartitionGUID));
    TRY(r.get("offset", p.Offset));
    TRY(r.get("size", p.Size));
    TRY(r.get("role", p.Role));
    return p;
}

// Progress figures and the step index are written even when they are 0, so a checkpoint taken at
// the very start of a copy still shows its position explicitly. Only the texts that may not apply,
// such as the direction, are left out when empty.
void OperationJournalCheckpoint::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("name", Name);
    w.field("sequence", Sequence);
    w.field("at", At);
    w.field("stepIndex", StepIndex);
    w.fieldOmitEmpty("stepType", StepType);
    w.field("sourceOffset", SourceOffset);
    w.field("targetOffset", TargetOffset);
    w.field("bytes", Bytes);
    w.field("copiedBytes", CopiedBytes);
    w.field("totalBytes", TotalBytes);
    w.field("percent", Percent);
    w.field("finalOffset", FinalOffset);
    w.fieldOmitEmpty("direction", Direction);
    w.fieldOmitEmpty("message", Message);
    w.endObject();
}

// Must read every key that writeJson writes. A value dropped here would fall back to its default,
// and the checksum computed from the loaded record would then differ from the stored one.
Result<OperationJournalCheckpoint> OperationJournalCheckpoint::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationJournalCheckpoint"));
    OperationJournalCheckpoint c;
    TRY(r.get("name", c.Name));
    TRY(r.get("sequence", c.Sequence));
    TRY(r.get("at", c.At));
    TRY(r.get("stepIndex", c.StepIndex));
    TRY(r.get("stepType", c.StepType));
    TRY(r.get("sourceOffset", c.SourceOffset));
    TRY(r.get("targetOffset", c.TargetOffset));
    TRY(r.get("bytes", c.Bytes));
    TRY(r.get("copiedBytes", c.CopiedBytes));
    TRY(r.get("totalBytes", c.TotalBytes));
    TRY(r.get("percent", c.Percent));
    TRY(r.get("finalOffset", c.FinalOffset));
    TRY(r.get("direction", c.Direction));
    TRY(r.get("message", c.Message));
    return c;
}

void OperationJournalStep::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("index", Index);
    // The step type is stored as its text, and readJson assigns that text back to Type.
    w.field("type", Type.text());
    w.fieldOmitEmpty("description", Description);
    w.fieldOmitEmpty("status", Status);
    w.fieldOmitEmpty("startedAt", StartedAt);
    w.fieldOmitEmpty("completedAt", CompletedAt);
    w.fieldOmitEmpty("error", Error);
    w.field("partition", Partition);
    w.fieldOmitEmpty("checkpoints", Checkpoints);
    w.endObject();
}

Result<OperationJournalStep> OperationJournalStep::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationJournalStep"));
    OperationJournalStep s;
    TRY(r.get("index", s.Index));
    // Read into a plain string first, then assigned, because the JSON value is text while the
    // field is a PlanStepType.
    std::string type;
    TRY(r.get("type", type));
    s.Type = std::move(type);
    TRY(r.get("description", s.Description));
    TRY(r.get("status", s.Status));
    TRY(r.get("startedAt", s.StartedAt));
    TRY(r.get("completedAt", s.CompletedAt));
    TRY(r.get("error", s.Error));
    TRY(r.get("partition", s.Partition));
    TRY(r.get("checkpoints", s.Checkpoints));
    return s;
}

void OperationJournalVolumeLock::writeJson(JsonWriter& w) const {
    w.beginObject();
    // Index 0 counts as empty and is left out, unlike in a checkpoint, so anyone reading the file
    // must take a missing "stepIndex" as step 0.
    w.fieldOmitEmpty("stepIndex", StepIndex);
    w.fieldOmitEmpty("stepType", StepType);
    w.fieldOmitEmpty("partitionGuid", PartitionGUID);
    w.fieldOmitEmpty("volumePath", VolumePath);
    w.fieldOmitEmpty("status", Status);
    w.fieldOmitEmpty("error", Error);
    w.endObject();
}

Result<OperationJournalVolumeLock> OperationJournalVolumeLock::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationJournalVolumeLock"));
    OperationJournalVolumeLock l;
    TRY(r.get("stepIndex", l.StepIndex));
    TRY(r.get("stepType", l.StepType));
    TRY(r.get("partitionGuid", l.PartitionGUID));
    TRY(r.get("volumePath", l.VolumePath));
    TRY(r.get("status", l.Status));
    TRY(r.get("error", l.Error));
    return l;
}

void OperationJournal::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("operationId", OperationID);
    w.field("version", Version);
    w.field("sequence", Sequence);
    // Written even when empty. operationJournalChecksum clears the value before hashing, so the
    // hashed text contains this key with an empty string; omitting it when empty would change
    // every checksum.
    w.field("checksum", Checksum);
    w.field("createdAt", CreatedAt);
    w.field("updatedAt", UpdatedAt);
    w.fieldOmitEmpty("executionEnvironment", ExecutionEnvironment);
    w.field("planHash", PlanHash);
    w.fieldOmitEmpty("requestedBytes", RequestedBytes);
    w.fieldOmitEmpty("actualBytes", ActualBytes);
    w.field("plan", Plan);
    w.fieldOmitEmpty("partitions", Partitions);
    w.fieldOmitEmpty("steps", Steps);
    // False is left out, so a journal without this key is one in which no commit was recorded as
    // started. The same holds for "operationCompleted" below.
    w.fieldOmitEmpty("commitStarted", CommitStarted);
    w.fieldOmitEmpty("commitPhase", CommitPhase);
    w.fieldOmitEmpty("operationCompleted", OperationCompleted);
    w.fieldOmitEmpty("failureReason", FailureReason);
    w.fieldOmitEmpty("lastSuccessfulCheckpoint", LastSuccessfulCheckpoint);
    w.fieldOmitEmpty("lastCheckpoint", LastCheckpoint);
    w.fieldOmitEmpty("localVolumeLockResults", LocalVolumeLockResults);
    w.fieldOmitEmpty("localVolumeLockError", LocalVolumeLockError);
    w.endObject();
}

// Loads the checksum as stored and does not compare it. A caller that needs to know whether the
// record is intact has to compute operationJournalChecksum and compare the two.
Result<OperationJournal> OperationJournal::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationJournal"));
    OperationJournal j;
    TRY(r.get("operationId", j.OperationID));
    TRY(r.get("version", j.Version));
    TRY(r.get("sequence", j.Sequence));
    TRY(r.get("checksum", j.Checksum));
    TRY(r.get("createdAt", j.CreatedAt));
    TRY(r.get("updatedAt", j.UpdatedAt));
    TRY(r.get("executionEnvironment", j.ExecutionEnvironment));
    TRY(r.get("planHash", j.PlanHash));
    TRY(r.get("requestedBytes", j.RequestedBytes));
    TRY(r.get("actualBytes", j.ActualBytes));
    TRY(r.get("plan", j.Plan));
    TRY(r.get("partitions", j.Partitions));
    TRY(r.get("steps", j.Steps));
    TRY(r.get("commitStarted", j.CommitStarted));
    TRY(r.get("commitPhase", j.CommitPhase));
    TRY(r.get("operationCompleted", j.OperationCompleted));
    TRY(r.get("failureReason", j.FailureReason));
    TRY(r.get("lastSuccessfulCheckpoint", j.LastSuccessfulCheckpoint));
    TRY(r.get("lastCheckpoint", j.LastCheckpoint));
    TRY(r.get("localVolumeLockResults", j.LocalVolumeLockResults));
    TRY(r.get("localVolumeLockError", j.LocalVolumeLockError));
    return j;
}

// Works on a copy with the checksum cleared, since a hash cannot cover its own value. The result
// is therefore the same whether `journal` carries no checksum, an old one or the right one, and
// one function serves both for writing and for checking.
Result<std::string> operationJournalChecksum(const OperationJournal& journal) {
    OperationJournal payload = journal;
    payload.Checksum.clear();
    return sha256Hex(toJson(payload));
}

// Covers the plan's serialized form, so plans that serialize alike share a hash, and a change to
// the plan's JSON keys changes it just as a change of its values does.
Result<std::string> operationPlanHash(const models::SystemExpandPlan& plan) { return sha256Hex(toJson(plan)); }

// Copies valid stretches in one piece and breaks off only at a bad byte. For the bytes 'a', 0xFF,
// 'b', the loop stops at index 1, appends "a" and U+FFFD and sets `copied` to 2; the final append
// adds "b".
std::string operationJournalText(std::string_view text) {
    std::string out;
    size_t copied = 0;  // bytes of `text` already in `out`
    size_t i = 0;
    while (i < text.size()) {
        char32_t r = 0;
        const size_t n = unicode::decodeUtf8(text.substr(i), r);
        // Both conditions are needed: a genuine U+FFFD in the text decodes to the same code point
        // but takes three bytes, so its length tells it apart from a bad byte and it is kept as it
        // is.
        if (r == unicode::kInvalid && n == 1) {
            out.append(text, copied, i - copied);
            unicode::appendUtf8(out, unicode::kInvalid);
            copied = i + 1;
        }
        i += n;
    }
    // Each replacement sets `copied` to at least 1, so 0 means that nothing was replaced and `out`
    // is still empty.
    if (copied == 0) return std::string(text);
    out.append(text, copied, text.size() - copied);
    return out;
}

OperationJournal cloneOperationJournal(const OperationJournal& journal) {
    // Every list of the record is a value, so a copy shares nothing.
    return journal;
}

// Lists the target first, then the source, then the partitions of the steps in plan order. The
// first entry with a given key wins, so a step acting on the target as the plan describes it adds
// nothing, and the entry keeps the role "target".
std::vector<OperationJournalPartition> operationJournalPartitionsFromPlan(const models::SystemExpandPlan& plan) {
    std::vector<OperationJournalPartition> out;
    std::set<std::string> seen;
    auto add = [&](OperationJournalPartition p) {
        // The role and the disk's number, size and sector size are not part of the key, but offset
        // and size are. Partition 3 at offset 1000 and again at offset 800 therefore gives two
        // entries, while a repeat at 1000 with the same size and identifiers is dropped.
        std::string key =
            format("%s|%s|%d|%s|%d|%d", p.DiskID, p.DiskPath, p.PartitionNumber, p.PartitionGUID, p.Offset, p.Size);
        if (seen.insert(std::move(key)).second) out.push_back(std::move(p));
    };
    auto fromPlan = [&](std::string role, uint32_t number, const std::string& guid, uint64_t offset, uint64_t size) {
        // A number of 0 together with a blank GUID means that the plan names no such partition.
        // Either one alone is enough to identify it.
        if (number == 0 && trimSpace(guid).empty()) return;
        // Target and source take their disk fields from the plan itself, whereas the step entries
        // below use those stored in each step.
        add({.DiskID = plan.DiskID,
             .DiskPath = plan.DiskPath,
             .DiskNumber = plan.DiskNumber,
             .DiskSize = plan.DiskSize,
             .DiskSectorSize = plan.DiskSectorSize,
             .PartitionNumber = number,
             .PartitionGUID = guid,
             .Offset = offset,
             .Size = size,
             .Role = std::move(role)});
    };
    fromPlan("target", plan.TargetPartitionNumber, plan.TargetPartitionGUID, plan.TargetOffset, plan.TargetSize);
    fromPlan("source", plan.SourcePartitionNumber, plan.SourcePartitionGUID, plan.SourceOffset, plan.SourceSize);
    for (const models::SystemExpandPlanStep& step : plan.Steps) {
        // The same test as in `fromPlan`, for steps that act on no particular partition.
        if (step.PartitionNumber == 0 && trimSpace(step.PartitionGUID).empty()) continue;
        add(operationJournalStepPartition(step));
    }
    return out;
}

// Offset and size come from the values expected before the step runs, not from where it will leave
// the partition. The role is the step's own TargetKind, so it need not be "target" or "source".
OperationJournalPartition operationJournalStepPartition(const models::SystemExpandPlanStep& step) {
    return {.DiskID = step.DiskID,
            .DiskPath = step.DiskPath,
            .DiskNumber = step.DiskNumber,
            .DiskSize = step.DiskSize,
            .DiskSectorSize = step.DiskSectorSize,
            .PartitionNumber = step.PartitionNumber,
            .PartitionGUID = step.PartitionGUID,
            .Offset = step.ExpectedOriginalOffset,
            .Size = step.ExpectedOriginalSize,
            .Role = step.TargetKind};
}

}  // namespace orlix::service
