// What a planned move will copy, asked of the live volume before a run: the
// used space of a file system that can tell, nothing for one that cannot,
// and never a lock or a dismount.
#include <gtest/gtest.h>

#include <string>

#include "internal/base/format.h"
#include "internal/engine/v1/move_copy_estimate.h"
#include "internal/engine/v1/move_copy_runs.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/volume_allocation.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine::test {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* kFat = "{e57a0000-0000-4000-8000-0000000000f1}";
constexpr const char* kPattern = "{e57a0000-0000-4000-8000-0000000000f2}";

const std::string kRecipe = format(R"({ "machine": { "winpe": true },
  "disks": [ { "size": "64MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e570", "isBoot": true, "isSystem": true,
    "partitions": [ { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "24MiB", "guid": "%s", "content": "fat",
        "volume": { "letter": "C", "fileSystem": "FAT32", "usedBytes": "1MiB", "windows": true,
                    "files": [ { "path": "data\\a.bin", "size": 3145728 }, { "path": "data\\b.bin", "size": 5242880 } ] } },
      { "type": "basic", "size": "16MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ] })",
                                   kFat, kPattern);

class MoveCopyEstimateLab : public LabTest {};

TEST_F(MoveCopyEstimateLab, TheUsedSpaceOfAFileSystemThatCanTell) {
    makeLab(kRecipe);
    const std::optional<uint64_t> fat = EstimateMoveCopyBytes(0, kFat);
    ASSERT_TRUE(fat);
    // The two files and the file system's own tables, far from the whole 24 MiB.
    EXPECT_GE(*fat, 8 * MiB);
    EXPECT_LT(*fat, 16 * MiB);

    // The same figure a move's copy plan takes from the allocation.
    auto config = lab::loadLabConfig(dir());
    ASSERT_TRUE(config);
    auto disk = lab::readDiskView(dir(), *config, 0);
    ASSERT_TRUE(disk);
    const lab::PartitionView& p = disk->partitions[1];
    auto allocation = lab::readVolumeAllocation(disk->imagePath, p.offset, p.size, p.volume->start);
    ASSERT_TRUE(allocation) << allocation.error().text();
    auto runs = moveCopyRuns(*allocation, p.size, 512);
    ASSERT_TRUE(runs) << runs.error().text();
    EXPECT_EQ(*fat, copyRunBytes(*runs));

    // Braces and case do not matter.
    EXPECT_EQ(EstimateMoveCopyBytes(0, "E57A0000-0000-4000-8000-0000000000F1"), fat);
}

TEST_F(MoveCopyEstimateLab, NothingWhereTheVolumeCannotTell) {
    makeLab(kRecipe);
    EXPECT_EQ(EstimateMoveCopyBytes(0, kPattern), std::nullopt) << "a file system the lab only imitates";
    EXPECT_EQ(EstimateMoveCopyBytes(0, "{e57a0000-0000-4000-8000-0000000000ff}"), std::nullopt) << "no such partition";
    EXPECT_EQ(EstimateMoveCopyBytes(7, kFat), std::nullopt) << "no such disk";
}

TEST_F(MoveCopyEstimateLab, AsksWithoutLockingOrDismounting) {
    makeLab(kRecipe);
    ASSERT_TRUE(EstimateMoveCopyBytes(0, kFat));
    for (const std::string& line : machine().events()) {
        EXPECT_EQ(line.find("\"volume.lock"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"volume.dismount"), std::string::npos) << line;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine::test
