// Plans that must be refused on a live lab, each with its whole message as
// the layers compose it, and the live disk number replacing the recorded one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/models/request/operation_request.h"
#include "internal/service/plan/operation.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::BuildOperationPlanRequest;
using namespace orlix::service::testing;

constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1073741824;

// Disk 0: EFI (1), MSR (2), Windows C (3), data E (4), data M (5), data S (6)
// and free space behind S. `middle` is M's volume, `faults` lab.json's faults.
std::string refusalRecipe(const std::string& middleBitLocker = "{ \"protectionStatus\": 0, \"conversionStatus\": 0 }",
                          const std::string& faults = "[]") {
    return format(R"({
  "disks": [ { "size": "32GiB", "logicalSectorSize": 512, "physicalSectorSize": 512,
    "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5",
    "partitions": [
      { "type": "efi", "size": "100MiB", "content": "none" },
      { "type": "msr", "size": "16MiB", "content": "none" },
      { "type": "basic", "size": "8GiB", "volume": { "letter": "C", "usedBytes": "4GiB", "windows": true } },
      { "type": "basic", "size": "4GiB", "volume": { "letter": "E", "usedBytes": "1GiB" } },
      { "type": "basic", "size": "2GiB", "volume": { "letter": "M", "usedBytes": "1GiB", "bitLocker": %s } },
      { "type": "basic", "size": "6GiB", "volume": { "letter": "S", "usedBytes": "1GiB" } } ] } ],
  "faults": %s })",
                  middleBitLocker, faults);
}

// A live partition of disk 0 as the desktop client would have recorded it.
struct Recorded {
    uint32_t number = 0;
    std::string guid;
    uint64_t offset = 0, size = 0;
};

Recorded recorded(uint32_t disk, uint32_t number) {
    auto partitions = engine::QueryPartitionsByDiskNumber(disk);
    EXPECT_TRUE(partitions);
    if (partitions)
        for (const auto& p : *partitions)
            if (p.PartitionNumber == number) return {number, p.Guid.value_or(""), *p.Offset, *p.Size};
    ADD_FAILURE() << "no partition " << number;
    return {};
}

BuildOperationPlanRequest expand(std::string scenario, const Recorded& target, const Recorded& source,
                                 uint64_t requested) {
    BuildOperationPlanRequest req;
    req.Scenario = std::move(scenario);
    auto& r = req.SystemExpand.emplace();
    r.DiskID = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
    r.DiskSize = 32 * GiB;
    r.DiskSectorSize = 512;
    r.DiskNumber = 0;
    if (source.number != 0) {
        r.SourcePartitionNumber = source.number;
        r.SourcePartitionGUID = source.guid;
    }
    r.SourceOffset = source.offset;
    r.SourceSize = source.size;
    r.TargetPartitionNumber = target.number;
    r.TargetPartitionGUID = target.guid;
    r.TargetOffset = target.offset;
    r.TargetSize = target.size;
    r.RequestedBytes = requested;
    return req;
}

BuildOperationPlanRequest release(const Recorded& p, uint64_t front, uint64_t back, uint32_t diskNumber = 0) {
    BuildOperationPlanRequest req;
    req.Scenario = "partition_space_release";
    auto& r = req.ReleasePartitionSpace.emplace();
    r.DiskID = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
    r.DiskSize = 32 * GiB;
    r.DiskSectorSize = 512;
    r.DiskNumber = diskNumber;
    r.PartitionNumber = p.number;
    r.PartitionGUID = p.guid;
    r.OriginalOffset = p.offset;
    r.OriginalSize = p.size;
    r.ReleaseFrontBytes = front;
    r.ReleaseBackBytes = back;
    return req;
}

TEST(PlanRefusals, ComposedMessages) {
    struct Case {
        std::string name;
        std::string recipe;
        // Builds the request from the live lab; may change the lab afterwards.
        std::function<BuildOperationPlanRequest()> request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"target moved since the snapshot", refusalRecipe(),
         [] {
             Recorded e = recorded(0, 4);
             e.offset -= MiB;  // where it was before it moved
             return expand("system_expand_partition", e, recorded(0, 6), GiB);
         },
         "target partition preview is stale"},
        {"target resized since the snapshot", refusalRecipe(),
         [] {
             auto req = expand("system_expand_partition", recorded(0, 4), recorded(0, 6), GiB);
             EXPECT_TRUE(engine::ResizePartition(0, 4, 3 * GiB));
             return req;
         },
         "target partition preview is stale"},
        {"source resized since the snapshot", refusalRecipe(),
         [] {
             auto req = expand("system_expand_partition", recorded(0, 4), recorded(0, 6), GiB);
             EXPECT_TRUE(engine::ResizePartition(0, 6, 5 * GiB));
             return req;
         },
         "selected source preview is stale"},
        {"protected target with a left source", refusalRecipe(),
         [] { return expand("system_expand_partition", recorded(0, 3), recorded(0, 1), GiB); },
         "system target partition can only use right-side source space"},
        {"BitLocker partition in the middle", refusalRecipe("{ \"protectionStatus\": 1, \"conversionStatus\": 1 }"),
         [] { return expand("system_expand_partition", recorded(0, 4), recorded(0, 6), GiB); },
         "partition 5 between source and target cannot be moved: partition is BitLocker encrypted"},
        {"BitLocker state unreadable",
         refusalRecipe(R"({ "protectionStatus": 0, "conversionStatus": 0 })",
                       R"([ { "kind": "query", "class": "Win32_EncryptableVolume" } ])"),
         [] { return expand("system_expand_partition_migration", recorded(0, 5), recorded(0, 6), 0); },
         "selected source partition is not migratable: BitLocker status is unavailable: "
         "ExecQuery: Generic failure (0x80041001)"},
        {"requested bytes below one unit", refusalRecipe(),
         [] { return expand("system_expand_partition", recorded(0, 4), recorded(0, 6), MiB - 1); },
         "requested bytes cannot produce a valid aligned plan"},
        {"front release of the Windows partition", refusalRecipe(), [] { return release(recorded(0, 3), GiB, GiB); },
         "target partition cannot release space: selected source partition is not movable: "
         "partition is system or protected"},
        {"release beyond the supported minimum", refusalRecipe(),
         [] { return release(recorded(0, 4), 0, 3 * GiB + MiB); },
         "requested release bytes 3222274048 exceed maximum releasable bytes 3221225472"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLab lab(c.recipe);
        ASSERT_NE(lab.machine(), nullptr);
        auto plan = BuildOperationPlan(c.request());
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().text(), c.message);
    }
}

TEST(PlanRefusals, WindowsPartitionMayReleaseBackSpaceOnly) {
    PlanningLab lab(refusalRecipe());
    ASSERT_NE(lab.machine(), nullptr);
    const Recorded c = recorded(0, 3);
    auto plan = BuildOperationPlan(release(c, 0, GiB + 123));
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->Steps.size(), 1u);
    EXPECT_EQ(plan->Steps[0].Type, "shrink_source_partition");
    EXPECT_EQ(plan->Steps[0].ExpectedFinalSize, c.size - GiB);
    EXPECT_EQ(plan->ReleaseFrontBytes, 0u);
    EXPECT_EQ(plan->Warnings, std::vector<std::string>{
                                  "release bytes adjusted from front=0/back=1073741947 to front=0/back=1073741824"});
}

TEST(PlanRefusals, RecordedDiskNumberIsReplacedByTheLiveOne) {
    // The client saw the data disk as number 2; in WinPE it is number 1.
    PlanningLab lab(R"({
  "disks": [
    { "size": "4GiB", "partitions": [
        { "type": "basic", "size": "2GiB", "volume": { "letter": "C", "usedBytes": "1GiB", "windows": true } } ] },
    { "size": "8GiB", "guid": "7a7a7a7a-0a2b-4c3d-8e9f-a0b1c2d3e4f5", "partitions": [
        { "type": "basic", "size": "2GiB", "volume": { "letter": "E", "usedBytes": "512MiB" } },
        { "type": "basic", "size": "2GiB", "volume": { "letter": "F", "usedBytes": "512MiB" } } ] } ] })");
    ASSERT_NE(lab.machine(), nullptr);
    auto req = expand("system_expand_partition", recorded(1, 1), recorded(1, 2), GiB);
    req.SystemExpand->DiskID = "{7a7a7a7a-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
    req.SystemExpand->DiskSize = 8 * GiB;
    req.SystemExpand->DiskNumber = 2;
    auto plan = BuildOperationPlan(req);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->DiskNumber, 1u);
    EXPECT_EQ(plan->ActualBytes, GiB);
    ASSERT_EQ(plan->Steps.size(), 3u);
    for (const auto& step : plan->Steps) EXPECT_EQ(step.DiskNumber, 1u) << step.Description;

    auto releasePlan = BuildOperationPlan(release(recorded(1, 2), 0, GiB, 2));
    ASSERT_TRUE(releasePlan) << releasePlan.error().text();
    EXPECT_EQ(releasePlan->DiskNumber, 1u);
    EXPECT_EQ(releasePlan->Steps.at(0).DiskNumber, 1u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
