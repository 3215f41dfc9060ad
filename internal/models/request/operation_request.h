// The operation request a task file carries: a scenario name and the
// snapshot the desktop client took of the disk and partitions the user chose.
// Requests spell the disk identifier key "diskID"; optional numbers are
// absent rather than 0 when the client left them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/named_value.h"
#include "internal/base/partition_ref.h"

namespace orlix {
class JsonWriter;
class JsonValue;
}  // namespace orlix

namespace orlix::models {

// Scenario names (BuildOperationPlanRequest.Scenario, matched after trimming
// and lower-casing).
inline constexpr std::string_view ScenarioSystemExpandPartition = "system_expand_partition";
inline constexpr std::string_view ScenarioSystemExpandUnallocated = "system_expand_unallocated";
inline constexpr std::string_view ScenarioSystemExpandPartitionMigration = "system_expand_partition_migration";
inline constexpr std::string_view ScenarioPartitionSpaceRelease = "partition_space_release";

enum class OperationScenario {
    SystemExpandPartition,
    SystemExpandUnallocated,
    SystemExpandPartitionMigration,
    PartitionSpaceRelease,
};

// The name a task file gives `scenario` (one of the texts above).
std::string_view operationScenarioName(OperationScenario scenario);
// Surrounding white space removed and lower-cased first; any other text,
// empty included, names no scenario.
std::optional<OperationScenario> parseOperationScenario(std::string_view text);

// The scenario as the task names it. The text stays as the client wrote it:
// the result file echoes the request, and the planner refuses an unknown
// name by that text.
using ScenarioName = NamedValue<OperationScenario, parseOperationScenario, operationScenarioName>;

// Grow the target partition with space from a source partition or an
// unallocated extent on the same disk.
struct SystemExpandOperationRequest {
    std::string DiskID;
    std::string DiskPath;
    uint64_t DiskSize = 0;
    uint32_t DiskSectorSize = 0;
    std::optional<uint32_t> DiskNumber;
    std::optional<uint32_t> SourcePartitionNumber;
    std::string SourcePartitionGUID;
    uint64_t SourceOffset = 0;
    uint64_t SourceSize = 0;
    std::optional<uint32_t> TargetPartitionNumber;
    std::string TargetPartitionGUID;
    uint64_t TargetOffset = 0;
    uint64_t TargetSize = 0;
    uint64_t RequestedBytes = 0;

    // The request's disk, and its two partitions on it, as one value each
    // (numbers as given: absent stays absent, 0 stays 0).
    DiskRef Disk() const;
    PartitionRef Target() const;
    PartitionRef Source() const;

    bool operator==(const SystemExpandOperationRequest&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<SystemExpandOperationRequest> readJson(const JsonValue& v);
};

// Free space at the front and/or the back of one partition.
struct ReleasePartitionSpaceRequest {
    std::string DiskID;
    std::string DiskPath;
    uint64_t DiskSize = 0;
    uint32_t DiskSectorSize = 0;
    std::optional<uint32_t> DiskNumber;
    std::optional<uint32_t> PartitionNumber;
    std::string PartitionGUID;
    uint64_t OriginalOffset = 0;
    uint64_t OriginalSize = 0;
    uint64_t ReleaseFrontBytes = 0;
    uint64_t ReleaseBackBytes = 0;

    // The partition to release space from, as one value.
    PartitionRef Partition() const;

    bool operator==(const ReleasePartitionSpaceRequest&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<ReleasePartitionSpaceRequest> readJson(const JsonValue& v);
};

struct BuildOperationPlanRequest {
    ScenarioName Scenario;
    std::optional<SystemExpandOperationRequest> SystemExpand;
    std::optional<ReleasePartitionSpaceRequest> ReleasePartitionSpace;

    bool operator==(const BuildOperationPlanRequest&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<BuildOperationPlanRequest> readJson(const JsonValue& v);
};

}  // namespace orlix::models
