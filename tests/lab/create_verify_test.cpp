// Labs made by createLab are sound by outside tools' judgement (sgdisk,
// mtools), and verifyLab notices any damaged byte of the GPT copies or of
// the recorded content.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "internal/platform/lab/lab.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;

class CreateVerify : public LabTest {};

// sgdisk -p rows: number, first and last sector, name.
struct Row {
    int number;
    uint64_t first;
    // The last sector belongs to the partition: 2048 to 206847 is 204800 sectors, or 100 MiB.
    uint64_t last;
    // The four hex digits of sgdisk's type code, such as EF00. The name column after it is not
    // read.
    std::string code;
};
// Picks the partition rows out of the printed table. Titles and other lines do not match the
// pattern and are passed over, so output without a table gives an empty list, which the caller
// notices by its size.
std::vector<Row> sgdiskRows(const std::string& output) {
    std::vector<Row> rows;
    // The two \S+ groups skip the size, which sgdisk prints as a number and a unit with a space
    // between them.
    std::regex line(R"(^\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+ \S+\s+([0-9A-F]{4}))");
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            rows.push_back({std::stoi(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[4]});
    }
    return rows;
}

TEST_F(CreateVerify, ShippedRecipesPassSgdiskAndVerify) {
    struct Case {
        const char* recipe;
        // Checked by index against disk0.img, disk1.img and so on. A disk left out at the end is
        // not compared: two_disks lists only its first, since the second has 4096-byte sectors.
        std::vector<std::vector<Row>> disks;  // expected sgdisk rows of 512-byte disks
    };
    // Sectors of 512 bytes. In typical_windows each partition starts right after the one before.
    // In free_space the gap from 67584 to 116735 is 49152 sectors, the 24 MiB that are to stay
    // free.
    const Case cases[] = {
        {"typical_windows",
         {{{1, 2048, 206847, "EF00"},
           {2, 206848, 239615, "0C01"},
           {3, 239616, 567295, "0700"},
           {4, 567296, 698367, "0700"},
           {5, 698368, 763903, "2700"}}}},
        {"free_space", {{{1, 2048, 67583, "EF00"}, {2, 116736, 313343, "0700"}, {3, 313344, 395263, "0700"}}}},
        {"two_disks",
         {{{1, 2048, 206847, "EF00"},
           {2, 206848, 239615, "0C01"},
           {3, 239616, 501759, "0700"},
           {4, 501760, 600063, "0700"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        std::string d = freshDir(c.recipe);
        auto created = createLab(shippedRecipe(c.recipe), d);
        ASSERT_TRUE(created) << created.error().text();
        EXPECT_TRUE(verifyLab(d));
        for (size_t i = 0; i < c.disks.size(); ++i) {
            std::string img = d + "/disks/disk" + std::to_string(i) + ".img";
            ToolRun v = runTool("sgdisk -v " + img);
            EXPECT_NE(v.output.find("No problems found"), std::string::npos) << v.output;
            ToolRun p = runTool("sgdisk -p " + img);
            std::vector<Row> rows = sgdiskRows(p.output);
            // Fatal, because the loop below indexes both lists by the same k.
            ASSERT_EQ(rows.size(), c.disks[i].size()) << p.output;
            for (size_t k = 0; k < rows.size(); ++k) {
                EXPECT_EQ(rows[k].number, c.disks[i][k].number);
                EXPECT_EQ(rows[k].first, c.disks[i][k].first);
                EXPECT_EQ(rows[k].last, c.disks[i][k].last);
                EXPECT_EQ(rows[k].code, c.disks[i][k].code);
            }
        }
    }
}

TEST_F(CreateVerify, FatPartitionIsReadableByMtools) {
    std::string d = freshDir();
    ASSERT_TRUE(createLab(shippedRecipe("typical_windows"), d));
    // mtools takes a byte offset after @@. 1048576 is 2048 * 512, the start of partition 1.
    ToolRun r = runTool("mdir -i " + d + "/disks/disk0.img@@1048576 ::/EFI/Boot");
    EXPECT_EQ(r.status, 0) << r.output;
    // mdir prints name and extension in separate columns, the name padded to eight characters,
    // hence the blanks instead of a dot.
    EXPECT_NE(r.output.find("bootx64  efi      4096"), std::string::npos) << r.output;
    ToolRun t = runTool("mtype -i " + d + "/disks/disk0.img@@1048576 ::/EFI/Microsoft/Boot/BCD");
    EXPECT_EQ(t.output, "lab boot configuration");
    // A 4096-byte-sector disk carries its FAT at the partition's offset too.
    std::string d2 = freshDir("two");
    ASSERT_TRUE(createLab(shippedRecipe("two_disks"), d2));
    // The offset is in bytes, so the same number serves here: 1 MiB is sector 256 on a disk of
    // 4096-byte sectors.
    ToolRun u = runTool("mtype -i " + d2 + "/disks/disk1.img@@1048576 ::/backup/list.txt");
    EXPECT_EQ(u.output, "second disk");
}

TEST_F(CreateVerify, ImagesAreSparseAndFoldersHoldTheFiles) {
    makeLab(shippedRecipe("typical_windows"));
    // The logical length of the image: 786432 sectors of 512 bytes.
    EXPECT_EQ(std::filesystem::file_size(image()), 384 * MiB);
    EXPECT_EQ(readFileBytes(dir() + "/volumes/C/Users/Public/notes.txt"), "hello from the lab");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir() + "/volumes/C/Windows/System32/Config/SYSTEM"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir() + "/x/Windows/System32/wpeutil.exe"));
    EXPECT_EQ(std::filesystem::file_size(dir() + "/volumes/D/photos/a.jpg"), 20000u);
}

TEST_F(CreateVerify, VerifyFindsEveryDamagedCopy) {
    // typical_windows: 786432 sectors; primary header LBA 1, primary array
    // LBA 2-33, backup array LBA 786399-786430, backup header LBA 786431.
    struct Case {
        const char* name;
        // Counted in bytes from the start of the image.
        uint64_t offset;
        const char* expect;
    };
    const uint64_t last = 786431;
    // Each offset hits one checked structure. Byte 510 is the first of the MBR's two signature
    // bytes. In the primary array, 128 + 40 lies in the second 128-byte entry. Sector 239616
    // starts partition 3, and its content is reported in pieces of 65536 bytes: 96 MiB - 10 is
    // 100663286, which falls in the piece from 100597760 to 100663295.
    const Case cases[] = {
        {"primary header", 1 * 512 + 48, "disk 0: primary GPT: invalid GPT header CRC at LBA 1"},
        {"primary array", 2 * 512 + 128 + 40, "disk 0: primary GPT: invalid GPT partition array CRC"},
        {"backup array", (last - 32) * 512 + 5, "disk 0: backup GPT: invalid GPT partition array CRC"},
        {"backup header", last * 512 + 20, "disk 0: backup GPT: invalid GPT header CRC at LBA 786431"},
        {"protective MBR", 510, "disk 0: protective MBR: missing MBR boot signature"},
        {"content head", 239616ull * 512 + 100, "content at +0 (65536 bytes) changed"},
        {"content tail", 239616ull * 512 + 96 * MiB - 10, "content at +100597760 (65536 bytes) changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lab for each case, so that one damage cannot hide behind the report of another.
        std::string d = freshDir(c.name);
        ASSERT_TRUE(createLab(shippedRecipe("typical_windows"), d));
        // The lab must pass before the byte is changed. Otherwise the failure below would not
        // prove that the change was noticed.
        ASSERT_TRUE(verifyLab(d));
        corruptByte(d + "/disks/disk0.img", c.offset);
        auto st = verifyLab(d);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().text().find(c.expect), std::string::npos) << st.error().text();
    }
}

// Messages are compared in full, including the path to the field, such as disks[0].partitions[1],
// that leads a user to the mistake.
TEST_F(CreateVerify, RecipeMistakesAreNamed) {
    struct Case {
        const char* recipe;
        const char* error;
    };
    // A 16 MiB disk has 32768 sectors. The first 34 hold the MBR, header and array and the last 33
    // the backup, which leaves 34 to 32734. Partitions without an offset start at sector 2048
    // here, so 20 MiB, or 40960 sectors, would end at 43007. Of two that overlap, the later one in
    // the recipe is named. 20000 bytes make 39 whole sectors.
    const Case cases[] = {
        {R"({"disks": []})", "recipe disks: at least one disk is required"},
        {R"({"disks": [{"partitions": []}]})", "recipe disks[0].size: is required"},
        {R"({"disks": [{"size": "8 parsecs"}]})", "recipe disks[0].size: invalid size \"8 parsecs\""},
        {R"({"disks": [{"size": "16MiB", "partitions": [{"type": "basic", "size": 1000}]}]})",
         "recipe disks[0].partitions[0].size: 1000 is not a positive multiple of the sector size 512"},
        {R"({"disks": [{"size": "16MiB", "partitions": [{"type": "wild", "size": "1MiB"}]}]})",
         "recipe disks[0].partitions[0].type: want efi, msr, basic, recovery or a GUID"},
        {R"({"disks": [{"size": "16MiB", "partitions": [{"type": "basic", "size": "20MiB"}]}]})",
         "recipe disks[0].partitions[0]: LBA range [2048,43007] is outside the usable area [34,32734]"},
        {R"({"disks": [{"size": "16MiB", "partitions": [{"type": "basic", "size": "4MiB"},
                                                         {"type": "basic", "offset": "2MiB", "size": "1MiB"}]}]})",
         "recipe disks[0].partitions[1]: LBA range [4096,6143] overlaps [2048,10239]"},
        {R"({"disks": [{"size": "16MiB", "partitions": [{"type": "basic", "size": "1MiB", "volume": {"letter": "X"}}]}]})",
         "recipe disks[0].partitions[0].volume.letter: X: is the WinPE RAM drive"},
        {R"({"disks": [{"size": "16MiB"}], "faults": [{"kind": "meteor"}]})",
         "recipe: lab.json lab.faults[0].kind \"meteor\" is not a known fault"},
        {R"({"disks": [{"size": "16MiB"}], "faults": [{"kind": "query", "hresult": "0x8004100f"}]})",
         "recipe: lab.json lab.faults[0].hresult \"0x8004100f\" is not a provider error the lab answers"},
        {R"({"disks": [{"size": 20000}]})",
         "recipe disks[0].size: disk of 39 sectors of 512 bytes is too small for a GPT"},
    };
    for (const Case& c : cases) {
        std::string d = freshDir("bad");
        auto st = createLab(c.recipe, d);
        ASSERT_FALSE(st) << c.recipe;
        EXPECT_EQ(st.error().text(), c.error);
    }
}

TEST_F(CreateVerify, RefusesAFolderThatHoldsFiles) {
    std::string d = freshDir();
    std::filesystem::create_directories(d);
    std::ofstream(d + "/keep.txt") << "mine";
    auto st = createLab(shippedRecipe("free_space"), d);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("the folder exists and is not empty"), std::string::npos);
    // The refusal must come before anything in the folder is touched.
    EXPECT_EQ(readFileBytes(d + "/keep.txt"), "mine");
}

TEST_F(CreateVerify, EntryOrderNeedNotFollowOffsets) {
    // Entry 0 describes the later partition; numbers still follow offsets.
    makeLab(R"({"disks": [{"size": "32MiB", "partitions": [
        {"type": "basic", "offset": "12MiB", "size": "4MiB", "guid": "{00000000-0000-4000-8000-00000000000b}"},
        {"type": "basic", "offset": "2MiB", "size": "4MiB", "guid": "{00000000-0000-4000-8000-00000000000a}"}]}]})");
    ToolRun v = runTool("sgdisk -v " + image());
    EXPECT_NE(v.output.find("No problems found"), std::string::npos) << v.output;
    // Asks through the lab's WMI, the way a client sees partitions, and not by reading the image.
    auto rows = platform::platform().wmi().query("ROOT\\Microsoft\\Windows\\Storage",
                                                 "SELECT PartitionNumber, Guid FROM MSFT_Partition");
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    // std::get throws if the value has another type, so these lines also check that the GUID is a
    // string and the number a 64-bit integer. The partition at 2 MiB comes first with number 1,
    // although it is second in the recipe.
    EXPECT_EQ(std::get<std::string>((*rows)[0].find("Guid")->payload), "{00000000-0000-4000-8000-00000000000a}");
    EXPECT_EQ(std::get<int64_t>((*rows)[0].find("PartitionNumber")->payload), 1);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
