// The live target disk layout on a lab: partitions with their volumes, the
// free extents completion shows, and which entry is the Windows partition.
#include <gtest/gtest.h>

#include "internal/service/plan/system_expand_layout.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::MSFTPartitionInfo;
using namespace orlix::service::testing;

constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1073741824;

struct Entry {
    bool free;
    uint64_t offset, size;
};

std::vector<Entry> entries(const SystemDiskLayout& layout) {
    std::vector<Entry> out;
    for (const MSFTPartitionInfo& p : layout.Partitions)
        out.push_back({p.IsUnallocated, p.Offset.value_or(0), p.Size.value_or(0)});
    return out;
}

TEST(TargetLayout, FreeExtentsWhereCompletionShowsThem) {
    // 1 MiB in front of the first partition (hidden, under 5 MiB), a 2 MiB gap
    // (shown), a 1 MiB gap (hidden: equal to the 1 MiB unit) and the tail up to
    // the end of the usable area (shown).
    PlanningLab lab(R"({
  "disks": [ { "size": "1GiB", "partitions": [
      { "type": "basic", "size": "100MiB", "volume": { "letter": "D", "usedBytes": "10MiB" } },
      { "type": "basic", "gapBefore": "2MiB", "size": "16MiB" },
      { "type": "basic", "gapBefore": "1MiB", "size": "16MiB", "volume": { "letter": "F", "usedBytes": "1MiB" } },
      { "type": "basic", "size": "512MiB", "volume": { "letter": "C", "usedBytes": "100MiB", "windows": true } } ] } ] })");
    ASSERT_NE(lab.machine(), nullptr);
    auto layout = querySystemExpandTargetDiskLayout(0);
    ASSERT_TRUE(layout) << layout.error().text();

    const uint64_t usableEnd = GiB - 33 * 512;  // the backup GPT never shows as free
    const uint64_t windowsEnd = 136 * MiB + 512 * MiB;
    const std::vector<Entry> want = {{false, MiB, 100 * MiB},       {true, 101 * MiB, 2 * MiB},
                                     {false, 103 * MiB, 16 * MiB},  {false, 120 * MiB, 16 * MiB},
                                     {false, 136 * MiB, 512 * MiB}, {true, windowsEnd, usableEnd - windowsEnd}};
    const std::vector<Entry> got = entries(*layout);
    ASSERT_EQ(got.size(), want.size()) << indentedJson(*layout);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].free, want[i].free) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
    }

    EXPECT_EQ(layout->SystemDrive, "X:");
    ASSERT_NE(layout->SystemPartition(), nullptr);
    EXPECT_EQ(layout->SystemPartitionIndex, 4u);
    EXPECT_FALSE(layout->SystemPartition()->IsUnallocated);
    EXPECT_EQ(layout->SystemPartition()->PartitionNumber, 4u);
    // Volumes are attached to numbered partitions; a partition without one keeps none.
    ASSERT_TRUE(layout->Partitions[0].Volume.has_value());
    EXPECT_EQ(layout->Partitions[0].Volume->DriveLetterText, "D");
    EXPECT_FALSE(layout->Partitions[2].Volume.has_value());
    EXPECT_EQ(operationPartitionRootPath(layout->Partitions[0]).substr(0, 11), "\\\\?\\Volume{");
}

TEST(TargetLayout, FreeExtentIsNeverTheWindowsPartition) {
    // Disk 0 shows a free extent with exactly the offset and size of the
    // Windows partition on disk 1.
    PlanningLab lab(R"({
  "disks": [
    { "size": "1GiB", "partitions": [
        { "type": "basic", "size": "1MiB", "content": "none" },
        { "type": "basic", "offset": "66MiB", "size": "64MiB", "volume": { "letter": "D", "usedBytes": "1MiB" } } ] },
    { "size": "1GiB", "partitions": [
        { "type": "basic", "offset": "2MiB", "size": "64MiB",
          "volume": { "letter": "C", "usedBytes": "8MiB", "windows": true } } ] } ] })");
    ASSERT_NE(lab.machine(), nullptr);
    auto data = querySystemExpandTargetDiskLayout(0);
    ASSERT_TRUE(data) << data.error().text();
    ASSERT_GE(data->Partitions.size(), 2u);
    EXPECT_TRUE(data->Partitions[1].IsUnallocated);
    EXPECT_EQ(data->Partitions[1].Offset, 2 * MiB);
    EXPECT_EQ(data->Partitions[1].Size, 64 * MiB);
    EXPECT_EQ(data->SystemPartition(), nullptr);  // Windows is on the other disk: no error
    EXPECT_NE(indentedJson(*data).find("\"systemPartition\": null"), std::string::npos);

    auto windows = querySystemExpandTargetDiskLayout(1);
    ASSERT_TRUE(windows) << windows.error().text();
    ASSERT_NE(windows->SystemPartition(), nullptr);
    EXPECT_FALSE(windows->SystemPartition()->IsUnallocated);
    EXPECT_EQ(windows->SystemPartition()->Offset, 2 * MiB);
    EXPECT_NE(indentedJson(*windows).find("\"systemPartition\": {"), std::string::npos);

    EXPECT_EQ(querySystemExpandTargetDiskLayout(7).error().text(), "target disk not found: diskNumber=7");
}

TEST(TargetLayout, VolumeQueryFailureNamesThePartition) {
    PlanningLab lab(R"({
  "disks": [ { "size": "1GiB", "partitions": [
      { "type": "basic", "size": "64MiB", "volume": { "letter": "C", "usedBytes": "8MiB", "windows": true } } ] } ],
  "faults": [ { "kind": "query", "class": "MSFT_Volume" } ] })");
    ASSERT_NE(lab.machine(), nullptr);
    auto layout = querySystemExpandTargetDiskLayout(0);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().text().rfind("query volume by partition failed: diskNumber=0, partitionNumber=1: ", 0), 0u)
        << layout.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
