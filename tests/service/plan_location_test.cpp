// Locating recorded partitions: not-found normalisation, kinds, and matching
// the live object to exactly one layout entry. The engine lookups are
// replaced through the planning hooks.
#include <gtest/gtest.h>

#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/runtime_partition_identity.h"
#include "tests/service/planning_fixtures.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::MSFTPartitionInfo;
using namespace orlix::service::testing;

PartitionRuntimeLookup answerPartition(Result<engine::runtimePartitionMatch> answer) {
    return [answer](const engine::PartitionStableRef&) { return answer; };
}

SystemDiskLayout layoutOf(std::vector<MSFTPartitionInfo> partitions) {
    SystemDiskLayout layout;
    layout.Partitions = std::move(partitions);
    return layout;
}

UnallocatedRuntimeLookup answerUnallocated(Result<engine::runtimeUnallocatedMatch> answer) {
    return [answer](const engine::UnallocatedStableRef&) { return answer; };
}

TEST(RuntimeLocation, NotFoundTextsBecomeTheSharedError) {
    struct Case {
        std::string engineText;
        bool notFound;
    } cases[] = {{"disk not found by runtime identity", true},
                 {"partition not found by runtime identity", true},
                 {"query failed: Runtime Disk gone", true},
                 {"no Runtime Partition", true},
                 {"multiple partitions match runtime identity", false},
                 {"ExecQuery: Invalid query (0x80041017)", false}};
    for (const Case& c : cases) {
        ScopedRuntimeIdentityLookups hooks(answerPartition(fail(Error::make(c.engineText))), nullptr);
        auto found = locateSystemExpandRuntimePartition({});
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().is(errSystemExpandPartitionNotFound), c.notFound) << c.engineText;
        if (!c.notFound) {
            EXPECT_EQ(found.error().text(), c.engineText);
        }
    }
    EXPECT_FALSE(systemExpandRuntimePartitionNotFound(nullptr));
}

TEST(RuntimeLocation, PassesTheReferenceFieldsToTheEngine) {
    engine::PartitionStableRef seen;
    ScopedRuntimeIdentityLookups hooks(
        [&](const engine::PartitionStableRef& ref) -> Result<engine::runtimePartitionMatch> {
            seen = ref;
            return fail(Error::make("partition not found by runtime identity"));
        },
        nullptr);
    systemExpandPartitionRef ref{"partition", PartitionRef{.Disk = DiskRef{"{d}", "path", 100 * GiB, 4096, 0},
                                                           .Number = 0,
                                                           .GUID = PartitionGuid::parse("{g}"),
                                                           .Offset = 5 * MiB,
                                                           .Size = 7 * MiB}};
    std::vector<MSFTPartitionInfo> none;
    auto found = locateSystemExpandPartition(nullptr, none, ref);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(errSystemExpandPartitionNotFound));
    EXPECT_EQ(seen.Disk.Number, 0u);  // present even when 0
    EXPECT_FALSE(seen.Number.has_value());
    EXPECT_EQ(seen.GUID.text(), "{g}");
    EXPECT_EQ(seen.Offset, 5 * MiB);
    EXPECT_EQ(seen.Size, 7 * MiB);
    EXPECT_EQ(seen.Disk.SectorSize, 4096u);
}

TEST(LayoutLocation, KindsAndUnallocatedIdentity) {
    std::vector<MSFTPartitionInfo> none;
    systemExpandPartitionRef ref;
    ref.Kind = "free";
    EXPECT_EQ(locateSystemExpandPartition(nullptr, none, ref).error().text(), "unsupported source kind \"free\"");

    bool asked = false;
    ScopedRuntimeIdentityLookups hooks(
        nullptr, [&](const engine::UnallocatedStableRef&) -> Result<engine::runtimeUnallocatedMatch> {
            asked = true;
            return fail(Error::make("unallocated space not found by runtime identity"));
        });
    ref.Kind = " Unallocated ";
    ref.Partition.Number = 3;
    ref.Partition.Size = MiB;
    EXPECT_EQ(locateSystemExpandPartition(nullptr, none, ref).error().text(),
              "unallocated source must not include partition identity");
    ref.Partition.Number = 0;
    ref.Partition.GUID = PartitionGuid::parse("{x}");
    EXPECT_EQ(locateSystemExpandPartition(nullptr, none, ref).error().text(),
              "unallocated source must not include partition identity");
    ref.Partition.GUID = PartitionGuid::parse(" ");
    ref.Partition.Size = 0;
    EXPECT_EQ(locateSystemExpandPartition(nullptr, none, ref).error().text(), "sourceSize must be greater than zero");
    EXPECT_FALSE(asked);
    ref.Partition.Size = MiB;
    auto found = locateSystemExpandPartition(nullptr, none, ref);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(errSystemExpandPartitionNotFound));
}

TEST(LayoutLocation, MatchesExactlyOneLayoutEntry) {
    auto liveDisk = disk(1, 100 * GiB);
    const MSFTPartitionInfo live = part(1, 7, 10 * MiB, 20 * MiB, "{AA-BB}");
    std::vector<MSFTPartitionInfo> layout = {freeSpace(1, 10 * MiB, 20 * MiB), part(1, 2, 10 * MiB, 20 * MiB, "aa-bb"),
                                             part(1, 3, 30 * MiB, 20 * MiB, "cc")};
    ScopedRuntimeIdentityLookups hooks(answerPartition(engine::runtimePartitionMatch{*liveDisk, live}), nullptr);
    systemExpandPartitionRef ref;
    ref.Kind = "partition_migration";
    auto found = locateSystemExpandPartition(liveDisk.get(), layout, ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->index, 1u);  // the free extent at the same place is skipped; numbers are not compared
    EXPECT_EQ(found->entry.PartitionNumber, 2u);

    // A live partition without a GUID matches by position alone.
    MSFTPartitionInfo noGuid = live;
    noGuid.Guid.reset();
    EXPECT_EQ(locatePartitionInLayoutByRuntimeIdentity(layoutOf(layout), liveDisk.get(), &noGuid)->index, 1u);

    // A GUID the entry does not carry, or an entry on another disk number.
    MSFTPartitionInfo otherGuid = live;
    otherGuid.Guid = "{ee}";
    SystemDiskLayout l = layoutOf(layout);
    EXPECT_EQ(locatePartitionInLayoutByRuntimeIdentity(l, liveDisk.get(), &otherGuid).error().text(),
              "runtime partition not found in current layout");
    auto disk0 = disk(0, 100 * GiB);
    EXPECT_EQ(locatePartitionInLayoutByRuntimeIdentity(l, disk0.get(), &live).error().text(),
              "runtime partition not found in current layout");
    EXPECT_TRUE(
        locatePartitionInLayoutByRuntimeIdentity(l, nullptr, &live).error().is(errSystemExpandPartitionNotFound));

    l.Partitions.push_back(part(1, 9, 10 * MiB, 20 * MiB, "{aa-bb}"));
    EXPECT_EQ(locatePartitionInLayoutByRuntimeIdentity(l, liveDisk.get(), &live).error().text(),
              "multiple runtime partitions matched in current layout");
}

TEST(LayoutLocation, UnallocatedInLayout) {
    auto liveDisk = disk(0, 100 * GiB);
    const MSFTPartitionInfo extent = freeSpace(0, 50 * MiB, 30 * MiB);
    SystemDiskLayout l = layoutOf({part(0, 1, 50 * MiB, 30 * MiB), freeSpace(0, 50 * MiB, 30 * MiB)});
    EXPECT_EQ(locateUnallocatedInLayoutByRuntimeIdentity(l, liveDisk.get(), &extent)->index, 1u);
    const MSFTPartitionInfo notFree = part(0, 1, 50 * MiB, 30 * MiB);
    EXPECT_EQ(locateUnallocatedInLayoutByRuntimeIdentity(l, liveDisk.get(), &notFree).error().text(),
              "runtime unallocated space not found in current layout");
    l.Partitions.push_back(freeSpace(0, 50 * MiB, 30 * MiB));
    EXPECT_EQ(locateUnallocatedInLayoutByRuntimeIdentity(l, liveDisk.get(), &extent).error().text(),
              "multiple runtime unallocated spaces matched in current layout");

    ScopedRuntimeIdentityLookups hooks(
        nullptr, answerUnallocated(fail(Error::make("multiple unallocated spaces match runtime identity"))));
    systemExpandPartitionRef ref;
    ref.Kind = "unallocated";
    ref.Partition.Size = MiB;
    auto found = locateSystemExpandPartition(liveDisk.get(), l.Partitions, ref);
    ASSERT_FALSE(found);
    EXPECT_FALSE(found.error().is(errSystemExpandPartitionNotFound));
    EXPECT_EQ(found.error().text(), "multiple unallocated spaces match runtime identity");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
