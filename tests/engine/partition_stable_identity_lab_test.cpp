// Re-finding partitions and free extents by stable identity, inside WinPE
// (every disk searched, disk identity not compared) and on a running
// Windows (the disk must keep its identity; recorded numbers are a fast path).
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;
constexpr std::string_view kDiskA = "{aaaaaaaa-0000-4000-8000-00000000000a}";
constexpr std::string_view kDiskB = "{bbbbbbbb-0000-4000-8000-00000000000b}";
constexpr std::string_view kG1 = "{11111111-0000-4000-8000-000000000001}";
constexpr std::string_view kG2 = "{22222222-0000-4000-8000-000000000002}";
constexpr std::string_view kG3 = "{33333333-0000-4000-8000-000000000003}";
constexpr std::string_view kH = "{44444444-0000-4000-8000-000000000004}";

// Disk B is a clone of disk A with one partition added in A's gap, so the
// cloned partition at 17 MiB is number 2 on A and number 3 on B.
std::string cloneRecipe(bool winpe) {
    return format(R"({"machine": {"winpe": %v}, "disks": [
      {"size": "64MiB", "guid": "%s", "partitions": [
        {"type": "basic", "size": "8MiB", "guid": "%s", "content": "none"},
        {"type": "basic", "size": "8MiB", "gapBefore": "8MiB", "guid": "%s", "content": "none"}]},
      {"size": "64MiB", "guid": "%s", "partitions": [
        {"type": "basic", "size": "8MiB", "guid": "%s", "content": "none"},
        {"type": "basic", "size": "8MiB", "guid": "%s", "content": "none"},
        {"type": "basic", "size": "8MiB", "guid": "%s", "content": "none"}]}]})",
                  winpe, kDiskA, kG1, kG2, kDiskB, kG1, kH, kG2);
}

PartitionStableRef refTo(std::string_view guid, uint64_t offset, std::optional<uint32_t> number) {
    return PartitionStableRef{.Disk = DiskRef{std::string(kDiskA), "", 64 * MiB, 4096, 0},
                              .Number = number,
                              .GUID = PartitionGuid::parse(guid),
                              .Offset = offset,
                              .Size = 8 * MiB};
}

class LocateInWinPE : public test::LabTest {
protected:
    void SetUp() override { makeLab(cloneRecipe(true)); }
};

TEST_F(LocateInWinPE, ClonedDiskIsToldApartByTheRecordedNumber) {
    auto onA = LocatePartitionByRuntimeIdentity(refTo(kG2, 17 * MiB, 2));
    ASSERT_TRUE(onA) << onA.error().text();
    EXPECT_EQ(onA->disk.Number, 0u);
    EXPECT_EQ(onA->partition.PartitionNumber, 2u);

    auto onB = LocatePartitionByRuntimeIdentity(refTo(kG2, 17 * MiB, 3));
    ASSERT_TRUE(onB) << onB.error().text();
    EXPECT_EQ(onB->disk.Number, 1u);
    EXPECT_EQ(onB->disk.Guid, kDiskB);  // the recorded disk identity was not compared

    // Same GUID and the same number on both disks: no guessing.
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(refTo(kG1, MiB, 1)).error().text(),
              "multiple partitions match runtime identity");
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(refTo(kG2, 17 * MiB, std::nullopt)).error().text(),
              "multiple partitions match runtime identity");
}

TEST_F(LocateInWinPE, DiskFieldsNameNoPresentDisk) {
    PartitionStableRef ref = refTo(kH, 9 * MiB, std::nullopt);
    ref.Disk.ID = "{deadbeef-0000-4000-8000-000000000000}";
    ref.Disk.Path = "\\\\?\\scsi#gone";
    ref.Disk.Number = 7;
    auto found = LocatePartitionByRuntimeIdentity(ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->disk.Number, 1u);
    EXPECT_EQ(found->partition.Guid, kH);
}

TEST_F(LocateInWinPE, OffsetAndSizeAloneAreNotEnough) {
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(refTo("", 9 * MiB, std::nullopt)).error().text(),
              "partition not found by runtime identity");
    // Without a GUID the number decides: only disk A has number 2 at 17 MiB.
    auto byNumber = LocatePartitionByRuntimeIdentity(refTo("", 17 * MiB, 2));
    ASSERT_TRUE(byNumber) << byNumber.error().text();
    EXPECT_EQ(byNumber->disk.Number, 0u);
    // A GUID that does not match is not overridden by offset, size and number.
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(refTo(kG3, 17 * MiB, 2)).error().text(),
              "partition not found by runtime identity");
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(refTo(kG2, 17 * MiB + 4096, 2)).error().text(),
              "partition not found by runtime identity");
    // An incomplete reference is refused before anything is searched.
    PartitionStableRef incomplete = refTo(kG2, 17 * MiB, 2);
    incomplete.Disk.SectorSize = 0;
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(incomplete).error().text(), "diskSectorSize is required");
}

// Counts provider queries, to tell the fast path from the full search.
class CountingPlatform : public test::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    struct Wmi : platform::WmiClient {
        platform::WmiClient* inner = nullptr;
        int queries = 0;
        Result<std::vector<platform::WmiRow>> query(std::string_view ns, std::string_view wql) override {
            ++queries;
            return inner->query(ns, wql);
        }
    } counting;
    platform::WmiClient& wmi() override {
        counting.inner = &inner_.wmi();
        return counting;
    }
};

class LocateOnline : public test::LabTest {
protected:
    void SetUp() override { makeLab(cloneRecipe(false)); }
    std::string diskPath(uint32_t number) { return queryDiskByNumber(number).value().Path.value(); }
};

TEST_F(LocateOnline, FastPathTakesTheRecordedNumbersEvenWithAChangedGuid) {
    PartitionStableRef ref = refTo("{99999999-0000-4000-8000-000000000009}", 17 * MiB, 2);
    ref.Disk.Path = diskPath(0);
    CountingPlatform counting(machine());
    bindInstead(counting);
    auto found = LocatePartitionByRuntimeIdentity(ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->partition.Guid, kG2);
    // WinPE probe, the disk, the partition: nothing more.
    EXPECT_LE(counting.counting.queries, 3);
}

TEST_F(LocateOnline, RenumberedDiskIsFoundByIdentityIgnoringPhysicalDrivePaths) {
    // Recorded as disk 0 partition 3, which is now disk 1.
    PartitionStableRef ref = refTo(kH, 9 * MiB, 2);
    ref.Disk.ID = std::string(kDiskB);
    ref.Disk.Number = 0;
    ref.Disk.Path = "\\\\.\\PhysicalDrive0";
    auto found = LocatePartitionByRuntimeIdentity(ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->disk.Number, 1u);
    EXPECT_EQ(found->partition.PartitionNumber, 2u);

    // A stable path is compared, and here it names the other disk.
    ref.Disk.Path = diskPath(0);
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(ref).error().text(), "disk not found by runtime identity");

    ref.Disk.Path = diskPath(1);
    ref.Disk.ID = "{deadbeef-0000-4000-8000-000000000000}";
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(ref).error().text(), "disk not found by runtime identity");
}

TEST_F(LocateOnline, SlowPathPrefersTheGuidAndNeedsTheExtent) {
    PartitionStableRef ref = refTo(kG2, 17 * MiB, std::nullopt);
    ref.Disk.Number.reset();
    auto found = LocatePartitionByRuntimeIdentity(ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->disk.Number, 0u);

    ref.Size = 4 * MiB;
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(ref).error().text(), "partition not found by runtime identity");

    // With only the disk size and sector size as disk identity both disks qualify.
    PartitionStableRef loose = refTo(kG1, MiB, std::nullopt);
    loose.Disk.ID.clear();
    loose.Disk.Path = "\\\\.\\PhysicalDrive9";  // not compared: any disk of that size qualifies
    loose.Disk.Number.reset();
    EXPECT_EQ(LocatePartitionByRuntimeIdentity(loose).error().text(), "multiple partitions match runtime identity");
}

TEST_F(LocateOnline, ReferenceFromTheLivePartition) {
    auto live = queryPartitionByNumber(1, 2).value();
    auto ref = partitionStableRefFromCurrentPartition(live);
    ASSERT_TRUE(ref) << ref.error().text();
    EXPECT_EQ(ref->Disk.ID, kDiskB);
    EXPECT_EQ(ref->Disk.Path, diskPath(1));
    EXPECT_EQ(ref->Disk.Size, 64 * MiB);
    EXPECT_EQ(ref->Disk.SectorSize, 4096u);
    EXPECT_EQ(ref->Disk.Number, 1u);
    EXPECT_EQ(ref->GUID.text(), kH);
    auto found = LocatePartitionByRuntimeIdentity(*ref);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->partition.Guid, kH);

    live.DiskNumber = 5;
    EXPECT_EQ(partitionStableRefFromCurrentPartition(live).error().text(), "system disk not found: diskNumber=5");
}

// Free extents: disk 0 ends with 5 MiB before its usable end, disk 1 with 4 MiB.
std::string tailRecipe(bool winpe, uint64_t secondTail) {
    const uint64_t usableEnd = 64 * MiB - 33 * 512;
    return format(R"({"machine": {"winpe": %v}, "disks": [
      {"size": "64MiB", "guid": "%s", "partitions": [{"type": "basic", "size": %d, "content": "none"}]},
      {"size": "64MiB", "guid": "%s", "partitions": [{"type": "basic", "size": %d, "content": "none"}]}]})",
                  winpe, kDiskA, usableEnd - MiB - 5 * MiB, kDiskB, usableEnd - MiB - secondTail);
}

UnallocatedStableRef tailRef(std::string_view disk, uint64_t tail) {
    const uint64_t usableEnd = 64 * MiB - 33 * 512;
    return UnallocatedStableRef{
        .Disk = DiskRef{std::string(disk), "", 64 * MiB, 4096, 0}, .Offset = usableEnd - tail, .Size = tail};
}

class LocateUnallocated : public test::LabTest {};

TEST_F(LocateUnallocated, TailOfFiveMiBIsFoundFourMiBIsNot) {
    makeLab(tailRecipe(true, 4 * MiB));
    auto found = LocateUnallocatedByRuntimeIdentity(tailRef(kDiskA, 5 * MiB));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->disk.Number, 0u);
    EXPECT_TRUE(found->extent.IsUnallocated);
    EXPECT_EQ(found->extent.DiskNumber, 0u);
    EXPECT_EQ(LocateUnallocatedByRuntimeIdentity(tailRef(kDiskB, 4 * MiB)).error().text(),
              "unallocated space not found by runtime identity");
    EXPECT_EQ(LocateUnallocatedByRuntimeIdentity(UnallocatedStableRef{}).error().text(),
              "diskID or diskPath is required");
}

TEST_F(LocateUnallocated, InsideWinPEEqualExtentsOnTwoDisksAreAmbiguous) {
    makeLab(tailRecipe(true, 5 * MiB));
    EXPECT_EQ(LocateUnallocatedByRuntimeIdentity(tailRef(kDiskA, 5 * MiB)).error().text(),
              "multiple unallocated spaces match runtime identity");
}

TEST_F(LocateUnallocated, OnlineTheDiskIdentityDecides) {
    makeLab(tailRecipe(false, 5 * MiB));
    auto onB = LocateUnallocatedByRuntimeIdentity(tailRef(kDiskB, 5 * MiB));
    ASSERT_TRUE(onB) << onB.error().text();
    EXPECT_EQ(onB->disk.Number, 1u);
    EXPECT_EQ(
        LocateUnallocatedByRuntimeIdentity(tailRef("{deadbeef-0000-4000-8000-000000000000}", 5 * MiB)).error().text(),
        "unallocated space not found by runtime identity");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
