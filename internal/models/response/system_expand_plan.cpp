#include "internal/models/response/system_expand_plan.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::models {

// Has a case for each enumerator and no default, so a compiler that checks switches can point out
// a newly added type that lacks a name.
std::string_view stepTypeName(StepType type) {
    switch (type) {
        case StepType::ShrinkSourcePartition: return StepTypeShrinkSourcePartition;
        case StepType::MigrateSourcePartitionFiles: return StepTypeMigrateSourcePartitionFiles;
        case StepType::DeleteSourcePartition: return StepTypeDeleteSourcePartition;
        case StepType::MovePartitionLeft: return StepTypeMovePartitionLeft;
        case StepType::MovePartitionRight: return StepTypeMovePartitionRight;
        case StepType::ExtendTargetPartition: return StepTypeExtendTargetPartition;
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return {};
}

// Finds the type by comparing the text with stepTypeName of each candidate, so the two directions
// cannot disagree on spelling. "move_partition_left" fails against the first three names and
// returns at the fourth. Empty text matches nothing, because each listed type has a non-empty
// name.
std::optional<StepType> parseStepType(std::string_view text) {
    // The list is kept by hand: an enumerator added to StepType but not here would be written
    // under its name and then not recognised when read back.
    for (StepType type :
         {StepType::ShrinkSourcePartition, StepType::MigrateSourcePartitionFiles, StepType::DeleteSourcePartition,
          StepType::MovePartitionLeft, StepType::MovePartitionRight, StepType::ExtendTargetPartition})
        if (text == stepTypeName(type)) return type;
    return std::nullopt;
}

void SystemExpandPlanStep::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("index", Index);
    w.field("type", Type.text());
    w.fieldOmitEmpty("description", Description);
    w.fieldOmitEmpty("status", Status);
    w.fieldOmitEmpty("sourceKind", SourceKind);
    w.fieldOmitEmpty("targetKind", TargetKind);
    w.fieldOmitEmpty("diskId", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.field("diskNumber", DiskNumber);
    w.fieldOmitEmpty("diskSize", DiskSize);
    w.fieldOmitEmpty("diskSectorSize", DiskSectorSize);
    w.fieldOmitEmpty("partitionNumber", PartitionNumber);
    w.fieldOmitEmpty("partitionGuid", PartitionGUID);
    w.fieldOmitEmpty("driveLetter", DriveLetter);
    w.fieldOmitEmpty("direction", Direction.text());
    w.fieldOmitEmpty("moveOffsetBytes", MoveOffsetBytes);
    w.fieldOmitEmpty("releaseFrontBytes", ReleaseFrontBytes);
    w.fieldOmitEmpty("releaseBackBytes", ReleaseBackBytes);
    w.fieldOmitEmpty("extendBytes", ExtendBytes);
    w.fieldOmitEmpty("migrationTargetDriveLetter", MigrationTargetDriveLetter);
    w.fieldOmitEmpty("migrationTargetParentDir", MigrationTargetParentDir);
    w.fieldOmitEmpty("migrationTargetDirName", MigrationTargetDirName);
    w.fieldOmitEmpty("migrationTargetDir", MigrationTargetDir);
    w.fieldOmitEmpty("migrationVerifyHash", MigrationVerifyHash);
    w.fieldOmitEmpty("expectedOriginalOffset", ExpectedOriginalOffset);
    w.fieldOmitEmpty("expectedOriginalSize", ExpectedOriginalSize);
    w.fieldOmitEmpty("expectedFinalOffset", ExpectedFinalOffset);
    w.fieldOmitEmpty("expectedFinalSize", ExpectedFinalSize);
    w.fieldOmitEmpty("error", Error);
    w.fieldOmitEmpty("notes", Notes);
    w.fieldOmitEmpty("warnings", Warnings);
    w.endObject();
}

Result<SystemExpandPlanStep> SystemExpandPlanStep::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "SystemExpandPlanStep"));
    SystemExpandPlanStep s;
    TRY(r.get("index", s.Index));
    std::string type;
    TRY(r.get("type", type));
    s.Type = std::move(type);
    TRY(r.get("description", s.Description));
    TRY(r.get("status", s.Status));
    TRY(r.get("sourceKind", s.SourceKind));
    TRY(r.get("targetKind", s.TargetKind));
    TRY(r.get("diskId", s.DiskID));
    TRY(r.get("diskPath", s.DiskPath));
    TRY(r.get("diskNumber", s.DiskNumber));
    TRY(r.get("diskSize", s.DiskSize));
    TRY(r.get("diskSectorSize", s.DiskSectorSize));
    TRY(r.get("partitionNumber", s.PartitionNumber));
    TRY(r.get("partitionGuid", s.PartitionGUID));
    TRY(r.get("driveLetter", s.DriveLetter));
    std::string direction;
    TRY(r.get("direction", direction));
    s.Direction = std::move(direction);
    TRY(r.get("moveOffsetBytes", s.MoveOffsetBytes));
    TRY(r.get("releaseFrontBytes", s.ReleaseFrontBytes));
    TRY(r.get("releaseBackBytes", s.ReleaseBackBytes));
    TRY(r.get("extendBytes", s.ExtendBytes));
    TRY(r.get("migrationTargetDriveLetter", s.MigrationTargetDriveLetter));
    TRY(r.get("migrationTargetParentDir", s.MigrationTargetParentDir));
    TRY(r.get("migrationTargetDirName", s.MigrationTargetDirName));
    TRY(r.get("migrationTargetDir", s.MigrationTargetDir));
    TRY(r.get("migrationVerifyHash", s.MigrationVerifyHash));
    TRY(r.get("expectedOriginalOffset", s.ExpectedOriginalOffset));
    TRY(r.get("expectedOriginalSize", s.ExpectedOriginalSize));
    TRY(r.get("expectedFinalOffset", s.ExpectedFinalOffset));
    TRY(r.get("expectedFinalSize", s.ExpectedFinalSize));
    TRY(r.get("error", s.Error));
    TRY(r.get("notes", s.Notes));
    TRY(r.get("warnings", s.Warnings));
    return s;
}

// Disk and target sizes and offsets are written even when 0, unlike in a step: a DiskSize of 0
// gives "diskSize": 0 here and no key there.
void SystemExpandPlan::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldOmitEmpty("diskId", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.field("diskNumber", DiskNumber);
    w.field("diskSize", DiskSize);
    w.field("diskSectorSize", DiskSectorSize);
    w.field("targetPartitionNumber", TargetPartitionNumber);
    w.fieldOmitEmpty("targetPartitionGuid", TargetPartitionGUID);
    w.field("targetOffset", TargetOffset);
    w.field("targetSize", TargetSize);
    w.fieldOmitEmpty("targetDriveLetter", TargetDriveLetter);
    w.field("sourceKind", SourceKind);
    // An unallocated source has number 0 and so gets no key, while its offset and size are still
    // written.
    w.fieldOmitEmpty("sourcePartitionNumber", SourcePartitionNumber);
    w.fieldOmitEmpty("sourcePartitionGuid", SourcePartitionGUID);
    w.field("sourceOffset", SourceOffset);
    w.field("sourceSize", SourceSize);
    w.field("requestedBytes", RequestedBytes);
    w.field("actualBytes", ActualBytes);
    w.fieldOmitEmpty("releaseFrontBytes", ReleaseFrontBytes);
    w.fieldOmitEmpty("releaseBackBytes", ReleaseBackBytes);
    w.fieldOmitEmpty("warnings", Warnings);
    w.fieldOmitEmpty("steps", Steps);
    w.endObject();
}

// Reads the fields in the order writeJson puts them out. Totals such as ActualBytes come from the
// file and are not recomputed from the steps.
Result<SystemExpandPlan> SystemExpandPlan::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "SystemExpandPlan"));
    SystemExpandPlan p;
    TRY(r.get("diskId", p.DiskID));
    TRY(r.get("diskPath", p.DiskPath));
    TRY(r.get("diskNumber", p.DiskNumber));
    TRY(r.get("diskSize", p.DiskSize));
    TRY(r.get("diskSectorSize", p.DiskSectorSize));
    TRY(r.get("targetPartitionNumber", p.TargetPartitionNumber));
    TRY(r.get("targetPartitionGuid", p.TargetPartitionGUID));
    TRY(r.get("targetOffset", p.TargetOffset));
    TRY(r.get("targetSize", p.TargetSize));
    TRY(r.get("targetDriveLetter", p.TargetDriveLetter));
    TRY(r.get("sourceKind", p.SourceKind));
    TRY(r.get("sourcePartitionNumber", p.SourcePartitionNumber));
    TRY(r.get("sourcePartitionGuid", p.SourcePartitionGUID));
    TRY(r.get("sourceOffset", p.SourceOffset));
    TRY(r.get("sourceSize", p.SourceSize));
    TRY(r.get("requestedBytes", p.RequestedBytes));
    TRY(r.get("actualBytes", p.ActualBytes));
    TRY(r.get("releaseFrontBytes", p.ReleaseFrontBytes));
    TRY(r.get("releaseBackBytes", p.ReleaseBackBytes));
    TRY(r.get("warnings", p.Warnings));
    TRY(r.get("steps", p.Steps));
    return p;
}

}  // namespace orlix::models
