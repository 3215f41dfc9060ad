// Step sequences of the system expand scenarios that the worked examples do
// not show: a migration with middle partitions on the right, and a partition
// source on the left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/engine/v1/msft_partition.h"
#include "internal/models/request/operation_request.h"
#include "internal/service/plan/operation.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::BuildOperationPlanRequest;
using models::SystemExpandPlanStep;
using namespace orlix::service::testing;

// Plans two expansions on a four-partition lab disk and checks the order and geometry of the
// steps. Each test sets up the lab, reads the offsets and sizes back from disk 0, puts them into a
// request and derives the expected steps from the same readings. The recipe gives sizes but no
// offsets, so the expectations don't depend on where the lab places the partitions. One test frees
// space to the right of the target and the other to its left, which reverses the order of the
// moves.
constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1073741824;

// Disk 0: T (1, 1 GiB at 1 MiB), M1 (2), M2 (3), and a source without a drive
// letter (4). Windows is on disk 1.
constexpr const char* sequenceRecipe = R"({
  "disks": [
    { "size": "8GiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5", "partitions": [
        { "type": "basic", "size": "1GiB", "volume": { "letter": "T", "usedBytes": "256MiB" } },
        { "type": "basic", "size": "512MiB", "volume": { "letter": "M", "usedBytes": "64MiB" } },
        { "type": "basic", "size": "512MiB", "volume": { "letter": "N", "usedBytes": "64MiB" } },
        { "type": "basic", "size": "1GiB", "volume": { "usedBytes": "64MiB" } } ] },
    { "size": "4GiB", "partitions": [
        { "type": "basic", "size": "2GiB", "volume": { "letter": "C", "usedBytes": "1GiB", "windows": true } } ] } ] })";

struct Live {
    uint32_t number;
    std::string guid;
    uint64_t offset, size;
};

// Queries disk 0 afresh, so a PlanningLab must already be in place. An unknown number records a
// failure and returns a record with zeros and an empty GUID.
Live live(uint32_t number) {
    auto partitions = engine::QueryPartitionsByDiskNumber(0);
    EXPECT_TRUE(partitions);
    for (const auto& p : *partitions)
        if (p.PartitionNumber == number) return {number, p.Guid.value_or(""), *p.Offset, *p.Size};
    ADD_FAILURE() << "no partition " << number;
    return {};
}

// Target comes before source. Both have the same type, so swapped arguments still compile and
// would ask for the opposite expansion.
BuildOperationPlanRequest request(std::string scenario, const Live& target, const Live& source, uint64_t requested) {
    BuildOperationPlanRequest req;
    req.Scenario = std::move(scenario);
    auto& r = req.SystemExpand.emplace();
    r.DiskID = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
    r.DiskSize = 8 * GiB;
    r.DiskSectorSize = 4096;
    r.DiskNumber = 0;
    r.SourcePartitionNumber = source.number;
    r.SourcePartitionGUID = source.guid;
    r.SourceOffset = source.offset;
    r.SourceSize = source.size;
    r.TargetPartitionNumber = target.number;
    r.TargetPartitionGUID = target.guid;
    r.TargetOffset = target.offset;
    r.TargetSize = target.size;
    r.RequestedBytes = requested;
    return req;
}

// One expected step, with the partition's offset and size before and after it. A deleted partition
// ends at 0 and 0.
struct StepShape {
    std::string type;
    uint32_t partition;
    uint64_t fromOffset, fromSize, toOffset, toSize;
};

// The length check must be fatal and come first: the loop runs to want.size() and would read past
// the end of a shorter steps vector.
void expectSteps(const std::vector<SystemExpandPlanStep>& steps, const std::vector<StepShape>& want) {
    ASSERT_EQ(steps.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(steps[i].Description);
        // Plans number their steps from 1, the vector from 0.
        EXPECT_EQ(steps[i].Index, static_cast<int64_t>(i + 1));
        EXPECT_EQ(steps[i].Type, want[i].type);
        EXPECT_EQ(steps[i].PartitionNumber, want[i].partition);
        EXPECT_EQ(steps[i].ExpectedOriginalOffset, want[i].fromOffset);
        EXPECT_EQ(steps[i].ExpectedOriginalSize, want[i].fromSize);
        EXPECT_EQ(steps[i].ExpectedFinalOffset, want[i].toOffset);
        EXPECT_EQ(steps[i].ExpectedFinalSize, want[i].toSize);
    }
}

TEST(PlanSequences, MigrationWithMiddlePartitionsOnTheRight) {
    PlanningLab lab(sequenceRecipe);
    ASSERT_NE(lab.machine(), nullptr);
    // M1 and M2 lie between T and the source, so both shift right by the freed 1 GiB. Each is only
    // 512 MiB long: with partitions laid end to end, moving M1 first would carry it over M2.
    const Live t = live(1), m1 = live(2), m2 = live(3), s = live(4);
    // Zero and the exact source size both ask for the whole source, so neither brings a warning.
    for (uint64_t requested : {uint64_t(0), s.size}) {
        auto plan = BuildOperationPlan(request("system_expand_partition_migration", t, s, requested));
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_TRUE(plan->Warnings.empty());
        EXPECT_EQ(plan->ActualBytes, s.size);
        EXPECT_EQ(plan->SourceKind, "partition_migration");
        // The partition nearer the source moves first.
        expectSteps(plan->Steps, {{"migrate_source_partition_files", 4, s.offset, s.size, s.offset, s.size},
                                  {"delete_source_partition", 4, s.offset, s.size, 0, 0},
                                  {"move_partition_right", 3, m2.offset, m2.size, m2.offset + GiB, m2.size},
                                  {"move_partition_right", 2, m1.offset, m1.size, m1.offset + GiB, m1.size},
                                  {"extend_target_partition", 1, t.offset, t.size, t.offset, t.size + GiB}});
        const SystemExpandPlanStep& migrate = plan->Steps[0];
        EXPECT_EQ(migrate.Description, "migrate source partition 4 files");
        EXPECT_EQ(migrate.MigrationTargetDriveLetter, "T:");
        EXPECT_EQ(migrate.MigrationTargetParentDir, "LocalDisk");
        EXPECT_EQ(migrate.MigrationTargetDirName, "partition-4");  // the source has no drive letter
        EXPECT_FALSE(migrate.MigrationVerifyHash);
        EXPECT_EQ(migrate.DriveLetter, "");
        EXPECT_EQ(plan->Steps[1].Description, "delete source partition 4");
    }
    // A migration deletes the source and so frees all of it. A request for 5 bytes is therefore
    // raised to the full 1 GiB, not refused.
    auto adjusted = BuildOperationPlan(request("system_expand_partition_migration", t, s, 5));
    ASSERT_TRUE(adjusted) << adjusted.error().text();
    EXPECT_EQ(adjusted->Warnings,
              std::vector<std::string>{"requested bytes adjusted from 5 to full source partition size 1073741824"});
}

// T is now the source and partition 4 the target, so the moves go left in ascending order, nearest
// the source first. The target has to move too, because the extend step keeps its offset and adds
// the space at its end.
TEST(PlanSequences, PartitionSourceOnTheLeft) {
    PlanningLab lab(sequenceRecipe);
    ASSERT_NE(lab.machine(), nullptr);
    const Live t = live(1), m1 = live(2), m2 = live(3), s = live(4);
    // T gives at most 1 GiB - 256 MiB; the rest of the request is cut with a warning.
    auto plan = BuildOperationPlan(request("system_expand_partition", s, t, GiB));
    ASSERT_TRUE(plan) << plan.error().text();
    // This one amount runs through the whole plan: T loses it, partitions 2, 3 and 4 shift by it,
    // and partition 4 gains it.
    const uint64_t a = 768 * MiB;
    EXPECT_EQ(plan->ActualBytes, a);
    EXPECT_EQ(plan->Warnings, std::vector<std::string>{"requested bytes adjusted from 1073741824 to 805306368"});
    expectSteps(plan->Steps, {{"shrink_source_partition", 1, t.offset, t.size, t.offset, t.size - a},
                              {"move_partition_left", 2, m1.offset, m1.size, m1.offset - a, m1.size},
                              {"move_partition_left", 3, m2.offset, m2.size, m2.offset - a, m2.size},
                              {"move_partition_left", 4, s.offset, s.size, s.offset - a, s.size},
                              {"extend_target_partition", 4, s.offset - a, s.size, s.offset - a, s.size + a}});
    // The target's own move is worded differently from a middle partition's, though both steps
    // have the same type.
    EXPECT_EQ(plan->Steps[3].Description, "move target partition 4 to the left by 805306368 bytes");
    EXPECT_EQ(plan->Steps[1].Description, "move partition 2 to the left by 805306368 bytes");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
