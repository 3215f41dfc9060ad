// A storage provider that fails while the recorded partition is searched
// again: its error is what the user is told, never a stale preview, because
// previewing again would not help. A partition that is really gone still is
// a stale preview.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/base/format.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/service/plan/operation.h"
#include "internal/service/run/operation_executor.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using testing::livePartition;
using testing::PlanningLab;
// Records a request from a healthy lab disk, then either makes a storage query fail or shifts the
// recorded offset, and compares the error that planning or running returns. The request helpers
// read the live disk themselves, so a lab must exist before they are called and a fault may be
// added only afterwards. Planning and running must both pass the provider's text on unchanged,
// while a mismatch on a healthy provider gives the stale preview text.
constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* guidC = "{ec000000-0000-4000-8000-00000000001c}";
constexpr const char* guidD = "{ec000000-0000-4000-8000-00000000001d}";
// The provider's own wording resembles a missing partition, which makes it the error most easily
// confused with a stale preview.
constexpr const char* notFound = "Not found (0x80041002)";

// C (Windows) and D side by side; `winpe` picks the machine.
std::string recipe(bool winpe) {
    // The placeholders are filled in order: the winpe flag, then the GUIDs of C and D. D holds 2
    // MiB of its 24 MiB, so giving up 8 MiB leaves 16 MiB, well above what is used.
    return format(R"({ "machine": { "winpe": %s },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000fd",
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s", "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "24MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ] })",
                  winpe ? "true" : "false", guidC, guidD);
}

nlohmann::json providerNotFound(const char* className) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    return {{"kind", "query"}, {"class", className}, {"hresult", "0x80041002"}};
}

// Requests as the desktop client records them from the live layout: C grown
// by 8 MiB from D, and 8 MiB released at the end of D.
models::BuildOperationPlanRequest growRequest() {
    auto disks = engine::QueryAllDisks();
    // ASSERT macros need a void function, so a failed query is only noted here and the next line
    // falls back to an empty DiskInfo instead of calling front() on nothing.
    EXPECT_TRUE(disks && !disks->empty());
    const engine::DiskInfo disk = disks && !disks->empty() ? disks->front() : engine::DiskInfo{};
    const engine::MSFTPartitionInfo c = livePartition(guidC), d = livePartition(guidD);
    models::BuildOperationPlanRequest req;
    req.Scenario = "system_expand_partition";
    auto& r = req.SystemExpand.emplace();
    r.DiskID = disk.Guid.value_or("");
    r.DiskSize = disk.Size.value_or(0);
    // Unlike the GUID and size above, the sector size and disk number are literals and do not
    // follow a change of the recipe. Number 0 fits because the recipe has one disk.
    r.DiskSectorSize = 4096;
    r.DiskNumber = 0;
    r.TargetPartitionNumber = c.PartitionNumber;
    r.TargetPartitionGUID = guidC;
    r.TargetOffset = c.Offset.value_or(0);
    r.TargetSize = c.Size.value_or(0);
    r.SourcePartitionNumber = d.PartitionNumber;
    r.SourcePartitionGUID = guidD;
    r.SourceOffset = d.Offset.value_or(0);
    r.SourceSize = d.Size.value_or(0);
    r.RequestedBytes = 8 * MiB;
    return req;
}

models::BuildOperationPlanRequest releaseRequest() {
    auto disks = engine::QueryAllDisks();
    EXPECT_TRUE(disks && !disks->empty());
    const engine::DiskInfo disk = disks && !disks->empty() ? disks->front() : engine::DiskInfo{};
    const engine::MSFTPartitionInfo d = livePartition(guidD);
    models::BuildOperationPlanRequest req;
    req.Scenario = "partition_space_release";
    // Only the release part is filled here and only the expand part in growRequest; the scenario
    // string has to agree with the part that is set.
    auto& r = req.ReleasePartitionSpace.emplace();
    r.DiskID = disk.Guid.value_or("");
    r.DiskSize = disk.Size.value_or(0);
    r.DiskSectorSize = 4096;
    r.DiskNumber = 0;
    r.PartitionNumber = d.PartitionNumber;
    r.PartitionGUID = guidD;
    r.OriginalOffset = d.Offset.value_or(0);
    r.OriginalSize = d.Size.value_or(0);
    r.ReleaseBackBytes = 8 * MiB;
    return req;
}

TEST(ProviderErrors, PlanningReportsTheProviderNotAStalePreview) {
    struct Case {
        const char* name;
        bool winpe;
        bool release;
        const char* faultClass;
        const char* error;
    } cases[] = {
        {"winpe grow, partitions", true, false, "MSFT_Partition",
         "query partitions by disk number 0: ExecQuery: Not found (0x80041002)"},
        {"winpe release, partitions", true, true, "MSFT_Partition",
         "query partitions by disk number 0: ExecQuery: Not found (0x80041002)"},
        {"online grow, partitions", false, false, "MSFT_Partition",
         "query partitions by disk number 0: ExecQuery: Not found (0x80041002)"},
        {"winpe grow, disks", true, false, "MSFT_Disk", "ExecQuery: Not found (0x80041002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lab for each case keeps the fault of one case from breaking the healthy plan of
        // the next.
        PlanningLab lab(recipe(c.winpe));
        ASSERT_NE(lab.machine(), nullptr);
        const models::BuildOperationPlanRequest req = c.release ? releaseRequest() : growRequest();
        // The same request must plan successfully first; otherwise the later failure could come
        // from the request and not from the fault.
        ASSERT_TRUE(BuildOperationPlan(req)) << "plans without the fault";
        lab.addFault(providerNotFound(c.faultClass));
        auto plan = BuildOperationPlan(req);
        ASSERT_FALSE(plan);
        // A partition fault carries the prefix naming the disk number, while a disk fault has only
        // the ExecQuery text.
        EXPECT_EQ(plan.error().text(), c.error);
        EXPECT_NE(plan.error().text().find(notFound), std::string::npos);
    }
}

TEST(ProviderErrors, APartitionReallyGoneIsStillAStalePreview) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    for (bool release : {false, true}) {
        // Only the recorded copy is shifted, by 1 MiB, and the lab disk stays as it was, so one
        // lab serves both rounds. GUID and size still match, which shows that a different offset
        // alone makes the preview stale.
        models::BuildOperationPlanRequest req = release ? releaseRequest() : growRequest();
        if (release)
            req.ReleasePartitionSpace->OriginalOffset += MiB;
        else
            req.SystemExpand->TargetOffset += MiB;
        auto plan = BuildOperationPlan(req);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().text(), "target partition preview is stale") << release;
    }
}

TEST(ProviderErrors, ARunKeepsTheProviderError) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    auto plan = BuildOperationPlan(growRequest());
    ASSERT_TRUE(plan) << plan.error().text();
    // An empty plan would let the loop over pending steps at the end pass without checking
    // anything.
    ASSERT_FALSE(plan->Steps.empty());
    // The fault arrives between planning and running, so the plan itself is good and the run meets
    // the error on its own query.
    lab.addFault(providerNotFound("MSFT_Partition"));
    OperationExecution run = executeOperationPlanWithProgress(
        *plan, [](auto&) {}, "winpe", "C:\\Orlix\\operation_journal.json");
    // A failed run returns both an error and a result; both are needed before they are
    // dereferenced below.
    ASSERT_TRUE(run.error && run.result);
    const std::string expected = "query partitions by disk number 0: ExecQuery: Not found (0x80041002)";
    EXPECT_EQ(run.error->text(), expected);
    EXPECT_EQ(run.result->Status, "failed");
    EXPECT_EQ(run.result->Error, expected);
    // Pending on every step means that the run ended before it started to change the disk.
    for (const auto& step : run.result->Plan.Steps) EXPECT_EQ(step.Status, "pending") << "the disk check stops it";
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
