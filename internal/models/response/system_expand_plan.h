// The operation plan every scenario produces and the steps it runs in order.
// Everything in a plan reflects the live layout at planning time. Plans and
// steps spell the disk identifier key "diskId".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/move_direction.h"
#include "internal/base/named_value.h"

namespace orlix {
class JsonWriter;
class JsonValue;
}  // namespace orlix

namespace orlix::models {

// Source kinds (SourceKind of plans and steps).
inline constexpr std::string_view SourceKindPartition = "partition";
inline constexpr std::string_view SourceKindUnallocated = "unallocated";
inline constexpr std::string_view SourceKindPartitionMigration = "partition_migration";
inline constexpr std::string_view SourceKindPartitionSpaceRelease = "partition_space_release";

// Step types (SystemExpandPlanStep.Type).
inline constexpr std::string_view StepTypeShrinkSourcePartition = "shrink_source_partition";
inline constexpr std::string_view StepTypeMigrateSourcePartitionFiles = "migrate_source_partition_files";
inline constexpr std::string_view StepTypeDeleteSourcePartition = "delete_source_partition";
inline constexpr std::string_view StepTypeMovePartitionLeft = "move_partition_left";
inline constexpr std::string_view StepTypeMovePartitionRight = "move_partition_right";
inline constexpr std::string_view StepTypeExtendTargetPartition = "extend_target_partition";

enum class StepType {
    ShrinkSourcePartition,
    MigrateSourcePartitionFiles,
    DeleteSourcePartition,
    MovePartitionLeft,
    MovePartitionRight,
    ExtendTargetPartition,
};

// The name a plan file gives `type` (one of the texts above).
std::string_view stepTypeName(StepType type);
// Matched exactly, as the executor always has: "Move_Partition_Left" names
// no step type.
std::optional<StepType> parseStepType(std::string_view text);

// A step's type as its plan names it; a name outside the set is kept for the
// executor to refuse.
using PlanStepType = NamedValue<StepType, parseStepType, stepTypeName>;

constexpr bool isMoveStepType(StepType type) {
    return type == StepType::MovePartitionLeft || type == StepType::MovePartitionRight;
}
inline bool isMoveStepType(const PlanStepType& type) { return type.value() && isMoveStepType(*type.value()); }

// Step states (SystemExpandPlanStep.Status).
inline constexpr std::string_view StepStatusPending = "pending";
inline constexpr std::string_view StepStatusRunning = "running";
inline constexpr std::string_view StepStatusSucceeded = "succeeded";
inline constexpr std::string_view StepStatusFailed = "failed";

// Target kinds (SystemExpandPlanStep.TargetKind).
inline constexpr std::string_view TargetKindPartition = "partition";

// Move directions (SystemExpandPlanStep.Direction).
inline constexpr std::string_view DirectionLeft = "left";
inline constexpr std::string_view DirectionRight = "right";

// One step. It names its partition by a stable reference (disk fields,
// partition number and GUID, expected position) that the executor re-finds in
// the live layout before acting.
struct SystemExpandPlanStep {
    int64_t Index = 0;  // 1-based position in the plan
    PlanStepType Type;
    std::string Description;
    std::string Status;
    std::string SourceKind;
    std::string TargetKind;
    std::string DiskID;
    std::string DiskPath;
    uint32_t DiskNumber = 0;
    uint64_t DiskSize = 0;
    uint32_t DiskSectorSize = 0;
    uint32_t PartitionNumber = 0;  // 0 means not given
    std::string PartitionGUID;
    std::string DriveLetter;  // "D:" form
    MoveDirectionName Direction;  // move steps only
    int64_t MoveOffsetBytes = 0;  // always positive; Direction gives the sense
    uint64_t ReleaseFrontBytes = 0;
    uint64_t ReleaseBackBytes = 0;
    uint64_t ExtendBytes = 0;
    std::string MigrationTargetDriveLetter;
    std::string MigrationTargetParentDir;
    std::string MigrationTargetDirName;
    std::string MigrationTargetDir;
    bool MigrationVerifyHash = false;
    uint64_t ExpectedOriginalOffset = 0;
    uint64_t ExpectedOriginalSize = 0;
    uint64_t ExpectedFinalOffset = 0;
    uint64_t ExpectedFinalSize = 0;
    std::string Error;
    // Filled while the step runs, never by planning: what it did besides its
    // change (a move's follow-up on the installed Windows, for one), and what
    // went wrong there without failing the step. Both left out when empty.
    std::vector<std::string> Notes;
    std::vector<std::string> Warnings;

    bool operator==(const SystemExpandPlanStep&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<SystemExpandPlanStep> readJson(const JsonValue& v);
};

struct SystemExpandPlan {
    std::string DiskID;  // live disk Guid, else UniqueId, else empty; as stored
    std::string DiskPath;
    uint32_t DiskNumber = 0;
    uint64_t DiskSize = 0;
    uint32_t DiskSectorSize = 0;  // larger of logical and physical
    uint32_t TargetPartitionNumber = 0;
    std::string TargetPartitionGUID;
    uint64_t TargetOffset = 0;
    uint64_t TargetSize = 0;
    std::string TargetDriveLetter;  // "C:" form
    std::string SourceKind;
    uint32_t SourcePartitionNumber = 0;  // 0 for an unallocated source
    std::string SourcePartitionGUID;
    uint64_t SourceOffset = 0;
    uint64_t SourceSize = 0;
    uint64_t RequestedBytes = 0;
    uint64_t ActualBytes = 0;
    uint64_t ReleaseFrontBytes = 0;
    uint64_t ReleaseBackBytes = 0;
    std::vector<std::string> Warnings;
    std::vector<SystemExpandPlanStep> Steps;

    bool operator==(const SystemExpandPlan&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<SystemExpandPlan> readJson(const JsonValue& v);
};

}  // namespace orlix::models
