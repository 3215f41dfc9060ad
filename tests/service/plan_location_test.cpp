// Locating recorded partitions: not-found normalisation, kinds, and matching
// the live object to exactly one layout entry. The live objects come from
// labs made for each case.
#include <gtest/gtest.h>

#include <functional>

#include "internal/base/format.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/service/plan/plan_partition_location.h"
#include "internal/service/plan/runtime_partition_identity.h"
#include "tests/service/lab_fixture.h"
#include "tests/service/planning_fixtures.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::MSFTPartitionInfo;
using namespace orlix::service::testing;

constexpr const char* guidP = "{ab000000-0000-4000-8000-0000000000bb}";

SystemDiskLayout layoutOf(std::vector<MSFTPartitionInfo> partitions) {
    SystemDiskLayout layout;
    layout.Partitions = std::move(partitions);
    return layout;
}

// `disks` disks, each with a 20 MiB partition P (the same GUID on each) at
// 10 MiB and free space behind it; on the disks after the first, P is the
// second partition. `winpe` picks the machine.
std::string locationRecipe(bool winpe, int disks = 1) {
    std::string list;
    for (int i = 0; i < disks; ++i)
        list += format(R"(%s{ "size": "64MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000010%d", "partitions": [ %s
      { "type": "basic", "offset": "10MiB", "size": "20MiB", "guid": "%s", "content": "none" } ] })",
                       i == 0 ? "" : ", ", i,
                       i == 0 ? "" : R"({ "type": "basic", "offset": "1MiB", "size": "4MiB", "content": "none" },)",
                       guidP);
    return format(R"({ "machine": { "winpe": %s }, "disks": [ %s ] })", winpe ? "true" : "false", list);
}

engine::DiskInfo queryDisk(uint32_t number = 0) {
    auto disks = engine::QueryAllDisks();
    EXPECT_TRUE(disks);
    if (disks)
        for (const auto& d : *disks)
            if (d.Number == number) return d;
    ADD_FAILURE() << "no disk " << number;
    return {};
}

MSFTPartitionInfo livePartition() {
    auto parts = engine::QueryPartitionsByDiskNumber(0);
    EXPECT_TRUE(parts && !parts->empty());
    return parts && !parts->empty() ? parts->front() : MSFTPartitionInfo{};
}

// The free extent behind P on disk 0.
MSFTPartitionInfo liveFreeSpace() {
    const engine::DiskInfo d = queryDisk();
    auto parts = engine::QueryPartitionsByDiskNumber(0);
    EXPECT_TRUE(parts);
    MSFTPartitionInfo last;
    for (const auto& e : engine::CompletePartitions(&d, parts.value_or(std::vector<MSFTPartitionInfo>{})))
        if (engine::partitionIsUnallocated(e)) last = e;
    return last;
}

// P as a plan records it.
engine::PartitionStableRef recordedP() {
    const engine::DiskInfo d = queryDisk();
    const MSFTPartitionInfo p = livePartition();
    engine::PartitionStableRef ref;
    ref.Disk.ID = d.Guid.value_or("");
    ref.Disk.Path = d.Path.value_or("");
    ref.Disk.Size = d.Size.value_or(0);
    ref.Disk.SectorSize = engine::runtimeDiskSectorSize(d);
    ref.Disk.Number = 0;
    ref.Number = p.PartitionNumber;
    ref.GUID = PartitionGuid::parse(guidP);
    ref.Offset = p.Offset.value_or(0);
    ref.Size = p.Size.value_or(0);
    return ref;
}

// Counts the reads of the live system.
class CountingPlatform : public ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    platform::WmiClient& wmi() override { return (++reads, inner_.wmi()); }
    platform::System& system() override { return (++reads, inner_.system()); }
    int reads = 0;
};

TEST(RuntimeLocation, OnlyTheSearchsNotFoundBecomesTheSharedError) {
    struct Case {
        const char* name;
        std::string recipe;
        std::function<void(const PlanningLab&, engine::PartitionStableRef&)> change;
        const char* engineText;
        bool notFound;
    } cases[] = {
        {"disk gone", locationRecipe(false),
         [](auto&, auto& ref) { ref.Disk.ID = "{5c1d3e6f-0a2b-4c3d-8e9f-0000000001ff}"; },
         "disk not found by runtime identity", true},
        {"partition gone", locationRecipe(true), [](auto&, auto& ref) { ref.Offset += MiB; },
         "partition not found by runtime identity", true},
        {"two disks carry it", locationRecipe(true, 2), [](auto&, auto& ref) { ref.Number.reset(); },
         "multiple partitions match runtime identity", false},
        {"provider's not found", locationRecipe(true),
         [](const PlanningLab& lab, auto&) {
             lab.addFault({{"kind", "query"}, {"class", "MSFT_Partition"}, {"hresult", "0x80041002"}});
         },
         "query partitions by disk number 0: ExecQuery: Not found (0x80041002)", false},
        {"provider failure", locationRecipe(false),
         [](const PlanningLab& lab, auto&) { lab.addFault({{"kind", "query"}, {"class", "MSFT_Disk"}}); },
         "ExecQuery: Generic failure (0x80041001)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLab lab(c.recipe);
        ASSERT_NE(lab.machine(), nullptr);
        engine::PartitionStableRef ref = recordedP();
        ASSERT_TRUE(locateSystemExpandRuntimePartition(ref)) << "found as recorded";
        c.change(lab, ref);
        auto found = locateSystemExpandRuntimePartition(ref);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().is(errSystemExpandPartitionNotFound), c.notFound);
        EXPECT_EQ(found.error().is(engine::errNotFoundByRuntimeIdentity), c.notFound) << "the cause is kept";
        if (c.notFound) {
            EXPECT_EQ(found.error().text(), "system expand partition not found");
            ASSERT_EQ(found.error().causes().size(), 2u);
            EXPECT_EQ(found.error().causes()[1].text(), c.engineText);
        } else {
            EXPECT_EQ(found.error().text(), c.engineText);
        }
    }
}

TEST(RuntimeLocation, PassesTheReferenceFieldsToTheEngine) {
    systemExpandPartitionRef ref{"partition", PartitionRef{.Disk = DiskRef{"{d}", "path", 100 * GiB, 4096, 0},
                                                           .Number = 0,
                                                           .GUID = PartitionGuid::parse("{g}"),
                                                           .Offset = 5 * MiB,
                                                           .Size = 7 * MiB}};
    const engine::PartitionStableRef seen = systemExpandPartitionStableRef(ref);
    EXPECT_EQ(seen.Disk.ID, "{d}");
    EXPECT_EQ(seen.Disk.Path, "path");
    EXPECT_EQ(seen.Disk.Size, 100 * GiB);
    EXPECT_EQ(seen.Disk.Number, 0u);  // present even when 0
    EXPECT_FALSE(seen.Number.has_value());
    EXPECT_EQ(seen.GUID.text(), "{g}");
    EXPECT_EQ(seen.Offset, 5 * MiB);
    EXPECT_EQ(seen.Size, 7 * MiB);
    EXPECT_EQ(seen.Disk.SectorSize, 4096u);
    ref.Partition.Number = 3;
    EXPECT_EQ(systemExpandPartitionStableRef(ref).Number, 3u);

    // The engine is asked, and answers that nothing matches.
    PlanningLab lab(locationRecipe(false));
    ASSERT_NE(lab.machine(), nullptr);
    std::vector<MSFTPartitionInfo> none;
    ref.Partition.Number = 0;
    auto found = locateSystemExpandPartition(nullptr, none, ref);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(errSystemExpandPartitionNotFound));
}

TEST(LayoutLocation, KindsAndUnallocatedIdentity) {
    PlanningLab lab(locationRecipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    CountingPlatform counting(*lab.machine());
    lab.bindInstead(counting);
    std::vector<MSFTPartitionInfo> none;
    systemExpandPartitionRef ref;
    ref.Partition.Disk.ID = "{d}";
    ref.Partition.Disk.Size = 64 * MiB;
    ref.Partition.Disk.SectorSize = 512;
    ref.Kind = "free";
    EXPECT_EQ(locateSystemExpandPartition(nullptr, none, ref).error().text(), "unsupported source kind \"free\"");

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
    EXPECT_EQ(counting.reads, 0);
    ref.Partition.Size = MiB;
    auto found = locateSystemExpandPartition(nullptr, none, ref);
    EXPECT_GT(counting.reads, 0);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is(errSystemExpandPartitionNotFound));
    EXPECT_EQ(found.error().causes()[1].text(), "unallocated space not found by runtime identity");
}

TEST(LayoutLocation, MatchesExactlyOneLayoutEntry) {
    {
        // P found live (number 1, GUID braced in lower case) against a layout
        // that spells the GUID otherwise and numbers P 2.
        PlanningLab lab(locationRecipe(true));
        ASSERT_NE(lab.machine(), nullptr);
        const engine::PartitionStableRef recorded = recordedP();
        std::vector<MSFTPartitionInfo> layout = {freeSpace(0, 10 * MiB, 20 * MiB),
                                                 part(0, 2, 10 * MiB, 20 * MiB, "AB000000-0000-4000-8000-0000000000BB"),
                                                 part(0, 3, 30 * MiB, 20 * MiB, "cc")};
        PartitionRef asPlanned = recorded;
        asPlanned.Number = 0;
        systemExpandPartitionRef ref{"partition_migration", asPlanned};
        auto found = locateSystemExpandPartition(nullptr, layout, ref);
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(found->index, 1u);  // the free extent at the same place is skipped; numbers are not compared
        EXPECT_EQ(found->entry.PartitionNumber, 2u);
    }
    auto liveDisk = disk(1, 100 * GiB);
    const MSFTPartitionInfo live = part(1, 7, 10 * MiB, 20 * MiB, "{AA-BB}");
    std::vector<MSFTPartitionInfo> layout = {freeSpace(1, 10 * MiB, 20 * MiB), part(1, 2, 10 * MiB, 20 * MiB, "aa-bb"),
                                             part(1, 3, 30 * MiB, 20 * MiB, "cc")};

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

    // Two disks alike in WinPE: the same free extent on each.
    PlanningLab lab(locationRecipe(true, 2));
    ASSERT_NE(lab.machine(), nullptr);
    const MSFTPartitionInfo free = liveFreeSpace();
    const engine::DiskInfo d = queryDisk();
    systemExpandPartitionRef ref;
    ref.Kind = "unallocated";
    ref.Partition.Disk.ID = d.Guid.value_or("");
    ref.Partition.Disk.Size = d.Size.value_or(0);
    ref.Partition.Disk.SectorSize = engine::runtimeDiskSectorSize(d);
    ref.Partition.Offset = free.Offset.value_or(0);
    ref.Partition.Size = free.Size.value_or(0);
    ASSERT_NE(ref.Partition.Size, 0u);
    auto found = locateSystemExpandPartition(liveDisk.get(), l.Partitions, ref);
    ASSERT_FALSE(found);
    EXPECT_FALSE(found.error().is(errSystemExpandPartitionNotFound));
    EXPECT_EQ(found.error().text(), "multiple unallocated spaces match runtime identity");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
