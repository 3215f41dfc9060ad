// verify holds every boot sector's record of its volume's first sector
// against the GPT: a lab made from a recipe records it as Windows formats a
// volume, a wrong record is reported with the partition and both numbers,
// and what records no place, or has no boot sector, is not reported.
#include <gtest/gtest.h>

#include "tests/lab/boot_sector_lab.h"

namespace orlix::lab {
namespace {
namespace ORLIX_UNITY_ID {

using testlab::kBootLabMiB;
using testlab::recordedFields;

constexpr uint64_t MiB = kBootLabMiB;

std::string partitionOf(const char* braced) {
    std::string guid(braced);
    return "partition " + guid;  // verify names a partition by its braced GUID
}

TEST(BootSectorVerify, RecipeVolumesRecordWhereTheyStart) {
    testlab::Lab lab(testlab::bootSectorLabRecipe(), "bootverify");
    ASSERT_TRUE(lab.ok());
    const struct {
        const char* name;
        uint32_t disk;
        uint64_t offset, sectorSize;
        size_t sectors;
    } volumes[] = {
        {"EFI (FAT12/16)", 0, 1 * MiB, 512, 1}, {"N (NTFS)", 0, 9 * MiB, 512, 2},
        {"F (FAT32)", 0, 29 * MiB, 512, 2},     {"K (NTFS, 4096-byte sectors)", 1, 5 * MiB, 4096, 2},
        {"V (pattern)", 1, 25 * MiB, 4096, 0},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.name);
        const auto fields = recordedFields(lab.image(v.disk), v.offset);
        ASSERT_EQ(fields.size(), v.sectors);
        for (const auto& f : fields) EXPECT_EQ(f.hiddenSectors, v.offset / v.sectorSize) << f.role;
    }
    EXPECT_TRUE(verifyLab(lab.dir().string())) << verifyLab(lab.dir().string()).error().text();
}

TEST(BootSectorVerify, AWrongRecordIsReported) {
    const struct {
        const char* name;
        const char* guid;
        uint32_t disk;
        uint64_t offset;
        size_t sector;        // 0 the boot sector, 1 its backup
        uint32_t value;       // written into the field
        const char* problem;  // after the partition's name; "" for none
    } cases[] = {
        {"NTFS backup", testlab::kBootGuidN, 0, 9 * MiB, 1, 12345,
         "NTFS backup boot sector records first sector 12345, its GPT entry starts at 18432"},
        {"FAT32 boot sector", testlab::kBootGuidF, 0, 29 * MiB, 0, 63,
         "FAT32 boot sector records first sector 63, its GPT entry starts at 59392"},
        {"FAT32 backup", testlab::kBootGuidF, 0, 29 * MiB, 1, 59393,
         "FAT32 backup boot sector records first sector 59393, its GPT entry starts at 59392"},
        {"FAT12/16 boot sector", testlab::kBootGuidEfi, 0, 1 * MiB, 0, 2049,
         "FAT12/16 boot sector records first sector 2049, its GPT entry starts at 2048"},
        {"counted in 512-byte sectors on a 4096-byte disk", testlab::kBootGuidK, 1, 5 * MiB, 0, 10240,
         "NTFS boot sector records first sector 10240, its GPT entry starts at 1280"},
        {"0 records no place", testlab::kBootGuidN, 0, 9 * MiB, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlab::Lab lab(testlab::bootSectorLabRecipe(), "bootverify");
        ASSERT_TRUE(lab.ok());
        const auto fields = recordedFields(lab.image(c.disk), c.offset);
        ASSERT_GT(fields.size(), c.sector);
        testlab::writeHiddenSectors(lab.image(c.disk), fields[c.sector].diskOffset, c.value);

        const Status verified = verifyLab(lab.dir().string());
        if (*c.problem == '\0') {
            EXPECT_TRUE(verified) << verified.error().text();
            continue;
        }
        ASSERT_FALSE(verified);
        const std::string want = partitionOf(c.guid) + ": " + c.problem;
        EXPECT_EQ(verified.error().text(), want);
    }
}

// The command a person runs says the same and fails.
TEST(BootSectorVerify, OrlixLabVerifyReportsIt) {
    const std::string tool = std::string(orlixBinaryDir()) + "/tools/lab/orlix-lab";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orlix-lab is not built";
    testlab::Lab lab(testlab::bootSectorLabRecipe(), "bootverify");
    ASSERT_TRUE(lab.ok());
    const auto fields = recordedFields(lab.image(0), 9 * MiB);
    ASSERT_EQ(fields.size(), 2u);
    testlab::writeHiddenSectors(lab.image(0), fields[1].diskOffset, 763904);
    const testlab::ToolRun run = testlab::runTool(tool + " verify " + lab.dir().string());
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(partitionOf(testlab::kBootGuidN) +
                              ": NTFS backup boot sector records first sector 763904, its GPT entry starts at 18432"),
              std::string::npos)
        << run.output;
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab
