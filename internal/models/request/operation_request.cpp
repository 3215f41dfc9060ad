/*
 * Carries operation plan requests to and from JSON and builds disk and partition references from
 * their flat fields. Each writeJson uses the same keys as its readJson, so a key renamed in one
 * must be renamed in the other. BuildOperationPlanRequest joins a scenario with the two kinds of
 * request, and the reference methods are where partition GUID texts get parsed.
 */
#include "internal/models/request/operation_request.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"

namespace orlix::models {

std::string_view operationScenarioName(OperationScenario scenario) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // scenario without a name. Only a value outside the enum reaches the empty result.
    switch (scenario) {
        case OperationScenario::SystemExpandPartition: return ScenarioSystemExpandPartition;
        case OperationScenario::SystemExpandUnallocated: return ScenarioSystemExpandUnallocated;
        case OperationScenario::SystemExpandPartitionMigration: return ScenarioSystemExpandPartitionMigration;
        case OperationScenario::PartitionSpaceRelease: return ScenarioPartitionSpaceRelease;
    }
    return {};
}

std::optional<OperationScenario> parseOperationScenario(std::string_view text) {
    // Only the input is lowered, so a scenario name must itself be in lower case to be found.
    const std::string name = asciiLower(trimSpace(text));
    // The list is kept by hand: a scenario added to the enum but not here has a name that parses
    // to nullopt.
    for (OperationScenario scenario :
         {OperationScenario::SystemExpandPartition, OperationScenario::SystemExpandUnallocated,
          OperationScenario::SystemExpandPartitionMigration, OperationScenario::PartitionSpaceRelease})
        if (name == operationScenarioName(scenario)) return scenario;
    return std::nullopt;
}

void SystemExpandOperationRequest::writeJson(JsonWriter& w) const {
    w.beginObject();
    // Disk ID, sizes and offsets are written with field, while the path, numbers and GUIDs use
    // fieldOmitEmpty, so a consumer must be ready for those keys to be missing.
    w.field("diskID", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.field("diskSize", DiskSize);
    w.field("diskSectorSize", DiskSectorSize);
    w.fieldOmitEmpty("diskNumber", DiskNumber);
    w.fieldOmitEmpty("sourcePartitionNumber", SourcePartitionNumber);
    w.fieldOmitEmpty("sourcePartitionGuid", SourcePartitionGUID);
    w.field("sourceOffset", SourceOffset);
    w.field("sourceSize", SourceSize);
    w.fieldOmitEmpty("targetPartitionNumber", TargetPartitionNumber);
    w.fieldOmitEmpty("targetPartitionGuid", TargetPartitionGUID);
    w.field("targetOffset", TargetOffset);
    w.field("targetSize", TargetSize);
    w.field("requestedBytes", RequestedBytes);
    w.endObject();
}

Result<SystemExpandOperationRequest> SystemExpandOperationRequest::readJson(const JsonValue& v) {
    // Each TRY returns at the first error, and q is local, so a caller gets a complete request or
    // none.
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "SystemExpandOperationRequest"));
    SystemExpandOperationRequest q;
    TRY(r.get("diskID", q.DiskID));
    TRY(r.get("diskPath", q.DiskPath));
    TRY(r.get("diskSize", q.DiskSize));
    TRY(r.get("diskSectorSize", q.DiskSectorSize));
    TRY(r.get("diskNumber", q.DiskNumber));
    TRY(r.get("sourcePartitionNumber", q.SourcePartitionNumber));
    // The GUID stays text here; Source() parses it, so a malformed one is not noticed while
    // reading.
    TRY(r.get("sourcePartitionGuid", q.SourcePartitionGUID));
    TRY(r.get("sourceOffset", q.SourceOffset));
    TRY(r.get("sourceSize", q.SourceSize));
    TRY(r.get("targetPartitionNumber", q.TargetPartitionNumber));
    TRY(r.get("targetPartitionGuid", q.TargetPartitionGUID));
    TRY(r.get("targetOffset", q.TargetOffset));
    TRY(r.get("targetSize", q.TargetSize));
    TRY(r.get("requestedBytes", q.RequestedBytes));
    return q;
}

void ReleasePartitionSpaceRequest::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("diskID", DiskID);
    w.fieldOmitEmpty("diskPath", DiskPath);
    w.field("diskSize", DiskSize);
    w.field("diskSectorSize", DiskSectorSize);
    w.fieldOmitEmpty("diskNumber", DiskNumber);
    w.fieldOmitEmpty("partitionNumber", PartitionNumber);
    w.fieldOmitEmpty("partitionGuid", PartitionGUID);
    w.field("originalOffset", OriginalOffset);
    w.field("originalSize", OriginalSize);
    // The two amounts stay separate from the original offset and size, which are written
    // unreduced.
    w.field("releaseFrontBytes", ReleaseFrontBytes);
    w.field("releaseBackBytes", ReleaseBackBytes);
    w.endObject();
}

Result<ReleasePartitionSpaceRequest> ReleasePartitionSpaceRequest::readJson(const JsonValue& v) {
    // Reading stops at the first error, as in the other request, and no sum is checked: the
    // release amounts are not compared with the original size here.
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "ReleasePartitionSpaceRequest"));
    ReleasePartitionSpaceRequest q;
    TRY(r.get("diskID", q.DiskID));
    TRY(r.get("diskPath", q.DiskPath));
    TRY(r.get("diskSize", q.DiskSize));
    TRY(r.get("diskSectorSize", q.DiskSectorSize));
    TRY(r.get("diskNumber", q.DiskNumber));
    TRY(r.get("partitionNumber", q.PartitionNumber));
    TRY(r.get("partitionGuid", q.PartitionGUID));
    TRY(r.get("originalOffset", q.OriginalOffset));
    TRY(r.get("originalSize", q.OriginalSize));
    TRY(r.get("releaseFrontBytes", q.ReleaseFrontBytes));
    TRY(r.get("releaseBackBytes", q.ReleaseBackBytes));
    return q;
}

void BuildOperationPlanRequest::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("scenario", Scenario.text());
    w.fieldOmitEmpty("systemExpand", SystemExpand);
    w.fieldOmitEmpty("releasePartitionSpace", ReleasePartitionSpace);
    w.endObject();
}

Result<BuildOperationPlanRequest> BuildOperationPlanRequest::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "BuildOperationPlanRequest"));
    BuildOperationPlanRequest q;
    // The name is read as plain text and then assigned, without a call to parseOperationScenario,
    // so an unknown scenario is no read error at this point.
    std::string scenario;
    TRY(r.get("scenario", scenario));
    q.Scenario = std::move(scenario);
    // Nothing here ties the two request fields to the scenario. A caller must check that the one
    // its scenario needs is present.
    TRY(r.get("systemExpand", q.SystemExpand));
    TRY(r.get("releasePartitionSpace", q.ReleasePartitionSpace));
    return q;
}

DiskRef SystemExpandOperationRequest::Disk() const {
    // The values are matched by position, so their order must follow the members of DiskRef. Two
    // sizes stand side by side, and swapping them could go unnoticed by the compiler.
    return DiskRef{DiskID, DiskPath, DiskSize, DiskSectorSize, DiskNumber};
}

PartitionRef SystemExpandOperationRequest::Target() const {
    // Target() and Source() both call Disk(), so the two references of one request describe the
    // same disk.
    return PartitionRef{.Disk = Disk(),
                        .Number = TargetPartitionNumber,
                        .GUID = PartitionGuid::parse(TargetPartitionGUID),
                        .Offset = TargetOffset,
                        .Size = TargetSize};
}

PartitionRef SystemExpandOperationRequest::Source() const {
    // Number, GUID, offset and size must all come from the source fields; one target field among
    // them would describe a partition that does not exist.
    return PartitionRef{.Disk = Disk(),
                        .Number = SourcePartitionNumber,
                        .GUID = PartitionGuid::parse(SourcePartitionGUID),
                        .Offset = SourceOffset,
                        .Size = SourceSize};
}

PartitionRef ReleasePartitionSpaceRequest::Partition() const {
    // The reference describes the partition before any release: with OriginalSize 100 and
    // ReleaseBackBytes 20, Size is still 100. The disk values again follow the member order of
    // DiskRef.
    return PartitionRef{.Disk = DiskRef{DiskID, DiskPath, DiskSize, DiskSectorSize, DiskNumber},
                        .Number = PartitionNumber,
                        .GUID = PartitionGuid::parse(PartitionGUID),
                        .Offset = OriginalOffset,
                        .Size = OriginalSize};
}

}  // namespace orlix::models
