// The planning examples with their exact figures, each on a lab disk laid out
// with those offsets and sizes, planned through BuildOperationPlan as a task
// would be.
#include <gtest/gtest.h>

#include "internal/engine/v1/msft_disk.h"
#include "internal/models/request/operation_request.h"
#include "internal/service/plan/operation.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::BuildOperationPlanRequest;
using models::SystemExpandPlan;
using models::SystemExpandPlanStep;
using namespace orlix::service::testing;

// Checks three complete plans field by field against byte figures written out by hand: growth from
// a partition on the right, growth from free space on the left, and release of space at both ends
// of one partition. Each test starts a lab, reads the disk's identity and size from it, fills a
// request, and compares the returned plan with an expected one. The requested amounts are chosen
// so that planning has to lower them, which means every plan also carries one warning. Within a
// plan, each step's expected original geometry is what the earlier steps left behind.
constexpr const char* diskGuid = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";

// The disk fields every plan and step carries, as the lab reports them.
struct LiveDisk {
    std::string id, path;
    uint64_t size = 0;
};

// Takes the id, path and size from the query, so the tests need no fixed device path. A failed
// query or an unknown number records a failure and returns empty strings and size 0.
LiveDisk liveDisk(uint32_t number) {
    auto disks = engine::QueryAllDisks();
    EXPECT_TRUE(disks) << (disks ? "" : disks.error().text());
    if (disks)
        for (const engine::DiskInfo& d : *disks)
            if (d.Number == number) return {d.Guid.value_or(""), d.Path.value_or(""), d.Size.value_or(0)};
    ADD_FAILURE() << "no disk " << number;
    return {};
}

// Fills in what the steps here have in common: pending status, a partition as target, disk 0 and
// 512-byte sectors. The caller adds the amounts, the direction and the expected geometry. Whatever
// it leaves alone keeps its default, so the full comparison also fails when planning sets a field
// that doesn't belong to that kind of step.
SystemExpandPlanStep stepOn(const LiveDisk& d, int64_t index, std::string type, std::string description,
                            std::string sourceKind, uint32_t partition, std::string guid, std::string letter) {
    SystemExpandPlanStep s;
    s.Index = index;
    s.Type = std::move(type);
    s.Description = std::move(description);
    s.Status = "pending";
    s.SourceKind = std::move(sourceKind);
    s.TargetKind = "partition";
    s.DiskID = d.id;
    s.DiskPath = d.path;
    s.DiskNumber = 0;
    s.DiskSize = d.size;
    s.DiskSectorSize = 512;
    s.PartitionNumber = partition;
    s.PartitionGUID = std::move(guid);
    s.DriveLetter = std::move(letter);
    return s;
}

// Example 1: a source partition D directly right of the Windows partition C.
constexpr const char* rightSourceRecipe = R"({
  "disks": [ { "size": "301GiB", "logicalSectorSize": 512, "physicalSectorSize": 512,
    "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5",
    "partitions": [
      { "type": "efi", "size": "100MiB", "content": "none" },
      { "type": "msr", "size": "16MiB", "content": "none" },
      { "type": "basic", "size": 107374182400, "guid": "{0c0c0c0c-0000-4000-8000-00000000000c}",
        "volume": { "letter": "C", "usedBytes": "40GiB", "windows": true } },
      { "type": "basic", "size": 214748364800, "guid": "{0d0d0d0d-0000-4000-8000-00000000000d}",
        "volume": { "letter": "D", "usedBytes": 53687091200 } } ] } ] })";

// C can only grow at its end, where D begins, so D first gives up space at its back and then
// slides right. The shrink has to come first: D ends 300 GiB and 117 MiB into a 301 GiB disk,
// which leaves less than 1 GiB behind it for a 10 GiB move.
TEST(PlanWorkedExamples, SourcePartitionOnTheRight) {
    PlanningLab lab(rightSourceRecipe);
    ASSERT_NE(lab.machine(), nullptr);
    const LiveDisk d = liveDisk(0);
    const std::string cGuid = "{0c0c0c0c-0000-4000-8000-00000000000c}";
    const std::string dGuid = "{0d0d0d0d-0000-4000-8000-00000000000d}";

    BuildOperationPlanRequest req;
    req.Scenario = "system_expand_partition";
    auto& r = req.SystemExpand.emplace();
    r.DiskID = diskGuid;
    r.DiskSize = d.size;
    r.DiskSectorSize = 512;
    r.DiskNumber = 0;
    r.SourcePartitionNumber = 4;
    r.SourcePartitionGUID = dGuid;
    // D starts where C ends: 122683392 + 107374182400 = 107496865792.
    r.SourceOffset = 107496865792;
    r.SourceSize = 214748364800;
    r.TargetPartitionNumber = 3;
    r.TargetPartitionGUID = cGuid;
    // C starts at 117 MiB, after the first MiB, the 100 MiB EFI partition and the 16 MiB MSR
    // partition.
    r.TargetOffset = 122683392;
    r.TargetSize = 107374182400;
    // 10 GiB plus 123 bytes. The odd bytes force a rounding, while D's 150 GiB of unused space is
    // far more than the request and doesn't limit it.
    r.RequestedBytes = 10737418363;
    auto plan = BuildOperationPlan(req);
    ASSERT_TRUE(plan) << plan.error().text();

    SystemExpandPlan want;
    want.DiskID = d.id;
    want.DiskPath = d.path;
    want.DiskNumber = 0;
    want.DiskSize = d.size;
    want.DiskSectorSize = 512;
    want.TargetPartitionNumber = 3;
    want.TargetPartitionGUID = cGuid;
    want.TargetOffset = 122683392;
    want.TargetSize = 107374182400;
    want.TargetDriveLetter = "C:";
    want.SourceKind = "partition";
    want.SourcePartitionNumber = 4;
    want.SourcePartitionGUID = dGuid;
    want.SourceOffset = 107496865792;
    want.SourceSize = 214748364800;
    // The plan keeps the request as it came in; only ActualBytes holds the rounded amount that the
    // steps use.
    want.RequestedBytes = 10737418363;
    want.ActualBytes = 10737418240;
    want.Warnings = {"requested bytes adjusted from 10737418363 to 10737418240"};

    SystemExpandPlanStep shrink =
        stepOn(d, 1, "shrink_source_partition", "shrink source partition 4 by 10737418240 bytes from the back",
               "partition", 4, dGuid, "D:");
    shrink.ReleaseBackBytes = 10737418240;
    shrink.ExpectedOriginalOffset = 107496865792;
    shrink.ExpectedOriginalSize = 214748364800;
    shrink.ExpectedFinalOffset = 107496865792;
    // 200 GiB less 10 GiB is 190 GiB. The offset stays the same because the cut is at the back.
    shrink.ExpectedFinalSize = 204010946560;

    SystemExpandPlanStep move =
        stepOn(d, 2, "move_partition_right", "move source partition 4 to the right by 10737418240 bytes", "partition",
               4, dGuid, "D:");
    move.Direction = "right";
    move.MoveOffsetBytes = 10737418240;
    move.ExpectedOriginalOffset = 107496865792;
    // The move starts from the size the shrink left, not from the size in the request.
    move.ExpectedOriginalSize = 204010946560;
    move.ExpectedFinalOffset = 118234284032;
    move.ExpectedFinalSize = 204010946560;

    SystemExpandPlanStep extend = stepOn(d, 3, "extend_target_partition",
                                         "extend target partition 3 by 10737418240 bytes", "partition", 3, cGuid, "C:");
    extend.ExtendBytes = 10737418240;
    extend.ExpectedOriginalOffset = 122683392;
    extend.ExpectedOriginalSize = 107374182400;
    extend.ExpectedFinalOffset = 122683392;
    // 110 GiB. C then ends at 122683392 + 118111600640 = 118234284032, exactly the offset D was
    // moved to, so there is neither a gap nor an overlap.
    extend.ExpectedFinalSize = 118111600640;
    want.Steps = {shrink, move, extend};

    // A mismatch here shows up as a text difference in the JSON. The struct comparison that
    // follows also covers fields the JSON leaves out.
    EXPECT_EQ(indentedJson(*plan), indentedJson(want));
    EXPECT_EQ(*plan, want);

    // Planning only reads: the lab records no write, resize or delete.
    for (const std::string& event : lab.machine()->events()) {
        // These are substring searches, so an event fails the test wherever the text occurs in it.
        EXPECT_EQ(event.find("disk.write"), std::string::npos) << event;
        EXPECT_EQ(event.find("partition."), std::string::npos) << event;
    }
    EXPECT_TRUE(lab::verifyLab(lab.dir().string()));
}

// Example 2: the free stretch in front of P2 feeds the data partition E.
// Windows lives on a second disk.
constexpr const char* leftUnallocatedRecipe = R"({
  "disks": [
    { "size": "102GiB", "logicalSectorSize": 512, "physicalSectorSize": 512,
      "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5",
      "partitions": [
        { "type": "basic", "offset": 537919488, "size": 1073741824, "guid": "{02020202-0000-4000-8000-000000000002}",
          "volume": { "letter": "P", "usedBytes": "64MiB" } },
        { "type": "basic", "size": 107374182400, "guid": "{0e0e0e0e-0000-4000-8000-00000000000e}",
          "volume": { "letter": "E", "usedBytes": "1GiB" } } ] },
    { "size": "4GiB",
      "partitions": [
        { "type": "basic", "size": "2GiB", "volume": { "letter": "C", "usedBytes": "1GiB", "windows": true } } ] } ] })";

// The free space lies in front of P2, not next to E, so P2 has to move left before E can. E then
// moves by the same distance and grows into the gap it leaves at its own end.
TEST(PlanWorkedExamples, UnallocatedSourceOnTheLeft) {
    PlanningLab lab(leftUnallocatedRecipe);
    ASSERT_NE(lab.machine(), nullptr);
    const LiveDisk d = liveDisk(0);
    const std::string p2Guid = "{02020202-0000-4000-8000-000000000002}";
    const std::string eGuid = "{0e0e0e0e-0000-4000-8000-00000000000e}";

    BuildOperationPlanRequest req;
    req.Scenario = "system_expand_unallocated";
    auto& r = req.SystemExpand.emplace();
    r.DiskID = diskGuid;
    r.DiskSize = d.size;
    r.DiskSectorSize = 512;
    r.DiskNumber = 0;
    // An unallocated source is described by offset and size alone, so the request sets no source
    // partition number or GUID.
    r.SourceOffset = 0;
    // 513 MiB, reaching from the start of the disk to P2.
    r.SourceSize = 537919488;
    r.TargetPartitionNumber = 2;
    r.TargetPartitionGUID = eGuid;
    r.TargetOffset = 1611661312;
    r.TargetSize = 107374182400;
    // More than the free space can give, so the result is set by the layout and not by the
    // request.
    r.RequestedBytes = 1073741824;
    auto plan = BuildOperationPlan(req);
    ASSERT_TRUE(plan) << plan.error().text();

    SystemExpandPlan want;
    want.DiskID = d.id;
    want.DiskPath = d.path;
    want.DiskNumber = 0;
    want.DiskSize = d.size;
    want.DiskSectorSize = 512;
    want.TargetPartitionNumber = 2;
    want.TargetPartitionGUID = eGuid;
    want.TargetOffset = 1611661312;
    want.TargetSize = 107374182400;
    want.TargetDriveLetter = "E:";
    want.SourceKind = "unallocated";
    want.SourceOffset = 0;
    want.SourceSize = 537919488;
    want.RequestedBytes = 1073741824;
    // 512 MiB, one less than the 513 MiB extent, because the first MiB of the disk stays free.
    want.ActualBytes = 536870912;
    want.Warnings = {"requested bytes adjusted from 1073741824 to 536870912"};

    // The partition called P2 here is number 1 on the lab disk; the target E is number 2.
    SystemExpandPlanStep moveP2 = stepOn(d, 1, "move_partition_left", "move partition 1 to the left by 536870912 bytes",
                                         "unallocated", 1, p2Guid, "P:");
    moveP2.Direction = "left";
    moveP2.MoveOffsetBytes = 536870912;
    moveP2.ExpectedOriginalOffset = 537919488;
    moveP2.ExpectedOriginalSize = 1073741824;
    // P2 comes to rest at 1 MiB: 537919488 - 536870912 = 1048576.
    moveP2.ExpectedFinalOffset = 1048576;
    moveP2.ExpectedFinalSize = 1073741824;

    SystemExpandPlanStep moveE =
        stepOn(d, 2, "move_partition_left", "move target partition 2 to the left by 536870912 bytes", "unallocated", 2,
               eGuid, "E:");
    moveE.Direction = "left";
    moveE.MoveOffsetBytes = 536870912;
    moveE.ExpectedOriginalOffset = 1611661312;
    moveE.ExpectedOriginalSize = 107374182400;
    // E lands directly behind P2, at 1 MiB + 1 GiB = 1074790400.
    moveE.ExpectedFinalOffset = 1074790400;
    moveE.ExpectedFinalSize = 107374182400;

    SystemExpandPlanStep extend = stepOn(d, 3, "extend_target_partition",
                                         "extend target partition 2 by 536870912 bytes", "unallocated", 2, eGuid, "E:");
    extend.ExtendBytes = 536870912;
    extend.ExpectedOriginalOffset = 1074790400;
    extend.ExpectedOriginalSize = 107374182400;
    extend.ExpectedFinalOffset = 1074790400;
    // 100.5 GiB. E's end is back where it was before the move, since the offset fell by as much as
    // the size grew.
    extend.ExpectedFinalSize = 107911053312;
    want.Steps = {moveP2, moveE, extend};

    EXPECT_EQ(indentedJson(*plan), indentedJson(want));
    EXPECT_EQ(*plan, want);

    // The plan's JSON leaves the unallocated source's partition identity out.
    const std::string json = indentedJson(*plan);
    EXPECT_EQ(json.find("\"sourcePartitionNumber\""), std::string::npos);
    EXPECT_EQ(json.find("\"sourcePartitionGuid\""), std::string::npos);
}

// The release example: E at 10 GiB, 50 GiB long, 20 GiB in use.
constexpr const char* releaseRecipe = R"({
  "disks": [ { "size": "64GiB", "logicalSectorSize": 512, "physicalSectorSize": 512,
    "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5",
    "partitions": [
      { "type": "efi", "size": "100MiB", "content": "none" },
      { "type": "msr", "size": "16MiB", "content": "none" },
      { "type": "basic", "size": "8GiB", "volume": { "letter": "C", "usedBytes": "4GiB", "windows": true } },
      { "type": "basic", "offset": 10737418240, "size": 53687091200, "guid": "{0e0e0e0e-0000-4000-8000-00000000000e}",
        "volume": { "letter": "E", "usedBytes": 21474836480 } } ] } ] })";

// Source and target are the same partition, and nothing is extended. One shrink takes both amounts
// from the back, then a move to the right by the front amount splits the freed space between the
// two ends.
TEST(PlanWorkedExamples, ReleaseFrontAndBack) {
    PlanningLab lab(releaseRecipe);
    ASSERT_NE(lab.machine(), nullptr);
    const LiveDisk d = liveDisk(0);
    const std::string eGuid = "{0e0e0e0e-0000-4000-8000-00000000000e}";

    BuildOperationPlanRequest req;
    req.Scenario = "partition_space_release";
    auto& r = req.ReleasePartitionSpace.emplace();
    r.DiskID = diskGuid;
    r.DiskSize = d.size;
    r.DiskSectorSize = 512;
    r.DiskNumber = 0;
    r.PartitionNumber = 4;
    r.PartitionGUID = eGuid;
    r.OriginalOffset = 10737418240;
    r.OriginalSize = 53687091200;
    // Not a whole number of MiB: 5000000000 / 1048576 is about 4768.4, so planning lowers it to
    // 4768 MiB, or 4999610368 bytes. The back amount is exactly 3 GiB and stays as it is.
    r.ReleaseFrontBytes = 5000000000;
    r.ReleaseBackBytes = 3221225472;
    auto plan = BuildOperationPlan(req);
    ASSERT_TRUE(plan) << plan.error().text();

    SystemExpandPlan want;
    want.DiskID = d.id;
    want.DiskPath = d.path;
    want.DiskNumber = 0;
    want.DiskSize = d.size;
    want.DiskSectorSize = 512;
    want.TargetPartitionNumber = 4;
    want.TargetPartitionGUID = eGuid;
    want.TargetOffset = 10737418240;
    want.TargetSize = 53687091200;
    want.TargetDriveLetter = "E:";
    want.SourceKind = "partition_space_release";
    want.SourcePartitionNumber = 4;
    want.SourcePartitionGUID = eGuid;
    want.SourceOffset = 10737418240;
    want.SourceSize = 53687091200;
    // The sum of both requested amounts, 5000000000 + 3221225472; ActualBytes is the same sum
    // after rounding.
    want.RequestedBytes = 8221225472;
    want.ActualBytes = 8220835840;
    want.ReleaseFrontBytes = 4999610368;
    want.ReleaseBackBytes = 3221225472;
    want.Warnings = {
        "release bytes adjusted from front=5000000000/back=3221225472 to front=4999610368/back=3221225472"};

    SystemExpandPlanStep shrink =
        stepOn(d, 1, "shrink_source_partition", "shrink partition 4 by 8220835840 bytes to release front/back space",
               "partition_space_release", 4, eGuid, "E:");
    // On the step this is the whole cut, front and back together. The plan's own ReleaseBackBytes
    // holds the back share only.
    shrink.ReleaseBackBytes = 8220835840;
    shrink.ExpectedOriginalOffset = 10737418240;
    shrink.ExpectedOriginalSize = 53687091200;
    shrink.ExpectedFinalOffset = 10737418240;
    shrink.ExpectedFinalSize = 45466255360;

    SystemExpandPlanStep move =
        stepOn(d, 2, "move_partition_right", "move partition 4 to the right by 4999610368 bytes to release front space",
               "partition_space_release", 4, eGuid, "E:");
    move.Direction = "right";
    move.MoveOffsetBytes = 4999610368;
    move.ReleaseFrontBytes = 4999610368;
    move.ExpectedOriginalOffset = 10737418240;
    move.ExpectedOriginalSize = 45466255360;
    // The partition now ends at 15737028608 + 45466255360 = 61203283968. That is 3221225472 bytes
    // short of its old end, exactly the back space asked for.
    move.ExpectedFinalOffset = 15737028608;
    move.ExpectedFinalSize = 45466255360;
    want.Steps = {shrink, move};

    EXPECT_EQ(indentedJson(*plan), indentedJson(want));
    EXPECT_EQ(*plan, want);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
