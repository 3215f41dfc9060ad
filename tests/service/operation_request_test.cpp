// Scenario dispatch and request validation: everything that is refused
// before the live system is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "internal/service/plan/operation.h"
#include "internal/service/plan/operation_validation.h"
#include "internal/service/plan/release_partition_space_plan.h"
#include "internal/service/plan/system_expand_plan.h"
#include "tests/service/lab_fixture.h"
#include "tests/service/planning_fixtures.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::BuildOperationPlanRequest;
using models::ReleasePartitionSpaceRequest;
using models::SystemExpandOperationRequest;
using namespace orlix::service::testing;

SystemExpandOperationRequest expandRequest() {
    SystemExpandOperationRequest r;
    r.DiskID = "{disk}";
    r.DiskSize = 100 * GiB;
    r.DiskSectorSize = 512;
    r.DiskNumber = 2;
    r.SourcePartitionNumber = 4;
    r.SourceOffset = 60 * GiB;
    r.SourceSize = 10 * GiB;
    r.TargetPartitionNumber = 3;
    r.TargetOffset = GiB;
    r.TargetSize = 50 * GiB;
    r.RequestedBytes = GiB;
    return r;
}

ReleasePartitionSpaceRequest releaseRequest() {
    ReleasePartitionSpaceRequest r;
    r.DiskPath = "\\\\?\\scsi#disk";
    r.DiskSize = 100 * GiB;
    r.DiskSectorSize = 512;
    r.PartitionNumber = 3;
    r.OriginalOffset = GiB;
    r.OriginalSize = 50 * GiB;
    r.ReleaseBackBytes = GiB;
    return r;
}

// The live system is never read in these cases; a platform that is reached
// anyway fails the test.
class UnreachablePlatform : public ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    platform::WmiClient& wmi() override { return reached(inner_.wmi()); }
    platform::Automation& automation() override { return reached(inner_.automation()); }
    platform::Devices& devices() override { return reached(inner_.devices()); }
    platform::FileSystem& files() override { return reached(inner_.files()); }
    platform::System& system() override { return reached(inner_.system()); }
    platform::Network& network() override { return reached(inner_.network()); }

private:
    template <class T>
    static T& reached(T& part) {
        ADD_FAILURE() << "live system reached";
        return part;
    }
};

class OperationRequestTest : public ::testing::Test {
protected:
    testlab::Lab lab{R"({ "disks": [ { "size": "16MiB" } ] })", "plan"};
    UnreachablePlatform unreachable{lab.machine()};
    platform::ScopedPlatform bind{unreachable};
};

TEST_F(OperationRequestTest, EachScenarioHasItsBuilder) {
    using models::OperationScenario;
    struct Case {
        OperationScenario scenario;
        std::string name, sourceKind;
    } cases[] = {{OperationScenario::SystemExpandPartition, "system_expand_partition", "partition"},
                 {OperationScenario::SystemExpandUnallocated, "system_expand_unallocated", "unallocated"},
                 {OperationScenario::SystemExpandPartitionMigration, "system_expand_partition_migration",
                  "partition_migration"}};
    for (const Case& c : cases) {
        auto* builder = dynamic_cast<const systemExpandOperationBuilder*>(&operationScenarioBuilderFor(c.scenario));
        ASSERT_NE(builder, nullptr) << c.name;
        EXPECT_EQ(builder->Kind(), c.name);
        EXPECT_EQ(builder->sourceKind, c.sourceKind);
        EXPECT_EQ(models::parseOperationScenario(c.name), c.scenario);
    }
    const operationScenarioBuilder& release = operationScenarioBuilderFor(OperationScenario::PartitionSpaceRelease);
    EXPECT_NE(dynamic_cast<const partitionSpaceReleaseOperationBuilder*>(&release), nullptr);
    EXPECT_EQ(release.Kind(), "partition_space_release");
    // One builder per scenario, the same on every call.
    EXPECT_EQ(&operationScenarioBuilderFor(OperationScenario::SystemExpandPartition),
              &operationScenarioBuilderFor(OperationScenario::SystemExpandPartition));
    EXPECT_EQ(models::parseOperationScenario("  System_Expand_Partition \t"), OperationScenario::SystemExpandPartition);
}

TEST_F(OperationRequestTest, RefusalsBeforeTheLiveSystemIsRead) {
    struct Case {
        std::string name;
        BuildOperationPlanRequest req;
        std::string message;
    };
    auto expand = [](std::string scenario, auto change) {
        BuildOperationPlanRequest r{std::move(scenario), expandRequest(), std::nullopt};
        change(*r.SystemExpand);
        return r;
    };
    auto release = [](auto change) {
        BuildOperationPlanRequest r{"partition_space_release", std::nullopt, releaseRequest()};
        change(*r.ReleasePartitionSpace);
        return r;
    };
    std::vector<Case> cases = {
        {"empty scenario", {"", expandRequest(), std::nullopt}, "scenario is required"},
        {"blank scenario", {" \t ", expandRequest(), std::nullopt}, "scenario is required"},
        {"unknown scenario", {" Expand", expandRequest(), std::nullopt}, "unsupported operation scenario \" Expand\""},
        {"release without its request",
         {"partition_space_release", expandRequest(), std::nullopt},
         "releasePartitionSpace request is required for scenario \"partition_space_release\""},
        {"expand without its request",
         {" System_Expand_Unallocated ", std::nullopt, releaseRequest()},
         "systemExpand request is required for scenario \"system_expand_unallocated\""},
        {"no disk identity",
         expand("system_expand_partition",
                [](auto& r) {
                    r.DiskID = " ";
                    r.SourceSize = 0;
                }),
         "target diskID or diskPath is required"},
        {"target number zero", expand("system_expand_partition", [](auto& r) { r.TargetPartitionNumber = 0; }),
         "target partitionNumber must be greater than zero"},
        {"target size zero", expand("system_expand_partition", [](auto& r) { r.TargetSize = 0; }),
         "target originalSize is required"},
        {"disk size zero", expand("system_expand_partition", [](auto& r) { r.DiskSize = 0; }),
         "target diskSize is required"},
        {"sector size zero", expand("system_expand_partition", [](auto& r) { r.DiskSectorSize = 0; }),
         "target diskSectorSize is required"},
        {"partition source size zero", expand("system_expand_partition", [](auto& r) { r.SourceSize = 0; }),
         "source originalSize is required"},
        {"migration source number zero",
         expand("system_expand_partition_migration", [](auto& r) { r.SourcePartitionNumber = 0; }),
         "source partitionNumber must be greater than zero"},
        {"unallocated source size zero", expand("system_expand_unallocated", [](auto& r) { r.SourceSize = 0; }),
         "source size is required"},
        {"release target size zero", release([](auto& r) { r.OriginalSize = 0; }), "target originalSize is required"},
        {"release no disk identity", release([](auto& r) {
             r.DiskPath = "";
             r.DiskID = "";
         }),
         "target diskID or diskPath is required"},
    };
    for (const Case& c : cases) {
        auto plan = BuildOperationPlan(c.req);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().text(), c.message) << c.name;
    }
}

TEST_F(OperationRequestTest, PrefixedValidationWrapsTheInnerError) {
    PartitionRef noDisk;
    noDisk.Disk = DiskRef{"", "", 1, 1, std::nullopt};
    noDisk.Size = 1;
    auto checked = validateNamedPartitionOperationStableFields("target", noDisk);
    ASSERT_FALSE(checked);
    ASSERT_NE(checked.error().unwrap(), nullptr);
    EXPECT_EQ(checked.error().unwrap()->text(), "diskID or diskPath is required");
    auto bare = validateNamedPartitionOperationStableFields("  ", noDisk);
    EXPECT_EQ(bare.error().text(), "diskID or diskPath is required");
    // An absent partition number passes; offset 0 and a blank GUID are never checked.
    PartitionRef byPath = noDisk;
    byPath.Disk.Path = "p";
    EXPECT_TRUE(validatePartitionOperationStableFields(byPath));
    PartitionRef noSector = byPath;
    noSector.Disk.SectorSize = 0;
    EXPECT_EQ(validateNamedUnallocatedSnapshotStableFields(" source ", noSector).error().text(),
              "source diskSectorSize is required");
    PartitionRef empty = byPath;
    empty.Size = 0;
    EXPECT_EQ(validateNamedUnallocatedSnapshotStableFields("", empty).error().text(), "size is required");
}

TEST_F(OperationRequestTest, BuilderInputChecks) {
    SystemDiskLayout layout;
    layout.Disk = disk(0, 100 * GiB);
    struct Case {
        std::string name, kind;
        const SystemDiskLayout* layout;
        std::function<void(SystemExpandOperationRequest&)> change;
        std::string message;
    };
    SystemDiskLayout noDisk;
    std::vector<Case> cases = {
        {"kind", "  ", &layout, [](auto&) {}, "source kind is required"},
        {"requested", "partition", &layout, [](auto& r) { r.RequestedBytes = 0; },
         "requestedBytes must be greater than zero"},
        {"layout", "unallocated", nullptr, [](auto&) {}, "target disk layout is empty"},
        {"disk number", "partition", &layout, [](auto& r) { r.DiskNumber.reset(); }, "diskNumber is required"},
        {"target size", "partition", &layout, [](auto& r) { r.TargetSize = 0; },
         "targetSize must be greater than zero"},
        {"disk size", "partition", &noDisk, [](auto&) {}, "target disk size is empty"},
        // Migration takes the whole source, so 0 requested bytes pass the first check.
        {"migration", "partition_migration", nullptr, [](auto& r) { r.RequestedBytes = 0; },
         "target disk layout is empty"},
    };
    for (const Case& c : cases) {
        SystemExpandOperationRequest r = expandRequest();
        c.change(r);
        auto plan = buildSystemExpandPlanFromLayout(c.kind, c.layout, r);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().text(), c.message) << c.name;
    }
}

TEST_F(OperationRequestTest, ReleaseInputChecks) {
    SystemDiskLayout layout;
    layout.Disk = disk(0, 100 * GiB, 512, 4096);
    struct Case {
        std::string name;
        std::function<void(ReleasePartitionSpaceRequest&)> change;
        std::string message;
    };
    std::vector<Case> cases = {
        {"disk number", [](auto& r) { r.DiskNumber.reset(); }, "diskNumber is required"},
        {"size", [](auto& r) { r.OriginalSize = 0; }, "originalSize is required"},
        {"nothing to release", [](auto& r) { r.ReleaseBackBytes = 0; },
         "releaseFrontBytes or releaseBackBytes must be greater than zero"},
        {"overflow",
         [](auto& r) {
             r.ReleaseFrontBytes = UINT64_MAX - 1;
             r.ReleaseBackBytes = 2;
         },
         "release bytes overflow"},
        // The live disk's 4096-byte physical sectors decide, not the request's 512.
        {"offset", [](auto& r) { r.OriginalOffset = GiB + 512; },
         "originalOffset 1073742336 is not aligned to diskSectorSize 4096"},
        {"size aligned", [](auto& r) { r.OriginalSize = GiB + 1024; },
         "originalSize 1073742848 is not aligned to diskSectorSize 4096"},
    };
    for (const Case& c : cases) {
        ReleasePartitionSpaceRequest r = releaseRequest();
        r.DiskNumber = 0;
        c.change(r);
        auto plan = buildReleasePartitionSpacePlanFromLayout(&layout, r);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().text(), c.message) << c.name;
    }
    ReleasePartitionSpaceRequest r = releaseRequest();
    r.DiskNumber = 0;
    EXPECT_EQ(buildReleasePartitionSpacePlanFromLayout(nullptr, r).error().text(), "target disk layout is empty");
    SystemDiskLayout noSize;
    noSize.Disk = disk(0, 0);
    EXPECT_EQ(buildReleasePartitionSpacePlanFromLayout(&noSize, r).error().text(), "target disk size is empty");
    SystemDiskLayout noSector;
    noSector.Disk = disk(0, 100 * GiB, 0, 0);
    EXPECT_EQ(buildReleasePartitionSpacePlanFromLayout(&noSector, r).error().text(),
              "target disk sector size is empty");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
