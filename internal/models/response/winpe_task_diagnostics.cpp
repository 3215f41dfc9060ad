/*
 * Converts the diagnostics of a failed task to JSON and back, from the top-level record down to
 * disks, their partitions and the process environment. Optional members go through fieldIfPresent
 * and plain ones through fieldOmitEmpty, and that choice decides whether a zero or false survives
 * the trip. Each read function starts from a default object, fills it key by key and gives up at
 * the first failure. Keys are repeated by hand in both directions and must stay equal.
 */
#include "internal/models/response/winpe_task_diagnostics.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::models {

void WinPETaskRuntimeSnapshot::writeJson(JsonWriter& w) const {
    w.beginObject();
    // Must not become fieldOmitEmpty, which would make a known false look like "unknown".
    w.fieldIfPresent("inWinpe", InWinPE);
    w.fieldOmitEmpty("workingDirectory", WorkingDirectory);
    w.fieldOmitEmpty("executablePath", ExecutablePath);
    w.fieldOmitEmpty("systemRoot", SystemRoot);
    w.fieldOmitEmpty("tempDirectory", TempDirectory);
    w.endObject();
}

Result<WinPETaskRuntimeSnapshot> WinPETaskRuntimeSnapshot::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskRuntimeSnapshot"));
    WinPETaskRuntimeSnapshot s;
    TRY(r.get("inWinpe", s.InWinPE));
    TRY(r.get("workingDirectory", s.WorkingDirectory));
    TRY(r.get("executablePath", s.ExecutablePath));
    TRY(r.get("systemRoot", s.SystemRoot));
    TRY(r.get("tempDirectory", s.TempDirectory));
    return s;
}

void WinPETaskRuntimePartition::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldIfPresent("partitionNumber", PartitionNumber);
    w.fieldOmitEmpty("partitionGuid", PartitionGUID);
    // An offset of 0 is kept as a real position; only an offset that was never learned leaves no
    // key.
    w.fieldIfPresent("offset", Offset);
    w.fieldIfPresent("size", Size);
    // A plain bool, so false leaves no key, and an entry without it is an ordinary partition.
    w.fieldOmitEmpty("isUnallocated", IsUnallocated);
    w.fieldOmitEmpty("driveLetter", DriveLetter);
    w.fieldOmitEmpty("volumePath", VolumePath);
    w.endObject();
}

Result<WinPETaskRuntimePartition> WinPETaskRuntimePartition::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskRuntimePartition"));
    WinPETaskRuntimePartition p;
    TRY(r.get("partitionNumber", p.PartitionNumber));
    TRY(r.get("partitionGuid", p.PartitionGUID));
    TRY(r.get("offset", p.Offset));
    TRY(r.get("size", p.Size));
    TRY(r.get("isUnallocated", p.IsUnallocated));
    TRY(r.get("driveLetter", p.DriveLetter));
    TRY(r.get("volumePath", p.VolumePath));
    return p;
}

void WinPETaskRuntimeDisk::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldIfPresent("diskNumber", DiskNumber);
    w.fieldOmitEmpty("diskId", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.fieldIfPresent("diskSize", DiskSize);
    w.fieldIfPresent("diskSectorSize", DiskSectorSize);
    w.fieldOmitEmpty("partitionStyle", PartitionStyle);
    // Tells a failed query from an empty disk: both lack "partitions", but only the failed one has
    // this key.
    w.fieldOmitEmpty("partitionQueryError", PartitionQueryError);
    w.fieldOmitEmpty("partitions", Partitions);
    w.endObject();
}

// Accepts a disk with both an error and partitions, since it does not check one against the other.
Result<WinPETaskRuntimeDisk> WinPETaskRuntimeDisk::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskRuntimeDisk"));
    WinPETaskRuntimeDisk d;
    TRY(r.get("diskNumber", d.DiskNumber));
    TRY(r.get("diskId", d.DiskID));
    TRY(r.get("diskPath", d.DiskPath));
    TRY(r.get("diskSize", d.DiskSize));
    TRY(r.get("diskSectorSize", d.DiskSectorSize));
    TRY(r.get("partitionStyle", d.PartitionStyle));
    TRY(r.get("partitionQueryError", d.PartitionQueryError));
    TRY(r.get("partitions", d.Partitions));
    return d;
}

void WinPETaskDiagnostics::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldOmitEmpty("failureStage", FailureStage);
    w.fieldOmitEmpty("journalPath", JournalPath);
    w.fieldOmitEmpty("errorChain", ErrorChain);
    // Here absence applies to a whole object: without a recorded progress there is no key, whereas
    // a progress full of zeros is still written.
    w.fieldIfPresent("lastProgress", LastProgress);
    w.fieldIfPresent("runtime", Runtime);
    w.fieldOmitEmpty("runtimeDisks", RuntimeDisks);
    w.fieldOmitEmpty("collectionErrors", CollectionErrors);
    w.endObject();
}

// A read error in the last progress or the runtime fails the whole diagnostics, not just that
// part.
Result<WinPETaskDiagnostics> WinPETaskDiagnostics::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskDiagnostics"));
    WinPETaskDiagnostics d;
    TRY(r.get("failureStage", d.FailureStage));
    TRY(r.get("journalPath", d.JournalPath));
    TRY(r.get("errorChain", d.ErrorChain));
    TRY(r.get("lastProgress", d.LastProgress));
    TRY(r.get("runtime", d.Runtime));
    TRY(r.get("runtimeDisks", d.RuntimeDisks));
    TRY(r.get("collectionErrors", d.CollectionErrors));
    return d;
}

}  // namespace orlix::models
