// The disk inventory: ordering, capacity figures and operation buttons as
// tables, then the whole snapshot of a typical Windows lab.
#include "internal/service/inventory/disk_inventory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/storage_texts.h"
#include "tests/service/lab_fixture.h"
#include "tests/test_support.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::DiskInfo;
using engine::MSFTPartitionInfo;
using engine::MSFTVolumeInfo;
using Buttons = std::vector<std::string>;

// Buttons expected once a partition counts as system. Compared with basicButtons, this list lacks
// format, delete_partition, change_drive_letter and the hide or show entry. Vectors compare
// element by element, so the order is checked as well as the membership.
const Buttons kSystemButtons = {"resize_format", "merge_partition", "split_partition", "change_volume_label",
                                "view",          "detail"};
// The full list for an ordinary basic data partition. The caller supplies the one entry that
// varies: "hide_partition" while the partition is visible, "show_partition" once it is hidden.
Buttons basicButtons(const char* showOrHide) {
    return {"resize_format",
            "format",
            "delete_partition",
            "merge_partition",
            "split_partition",
            "change_volume_label",
            "change_drive_letter",
            showOrHide,
            "view",
            "detail"};
}

// Baseline row: partition 1 on disk 0, with the type given as text and no flag set here. Each test
// changes only the fields its case is about, so a new default added here would reach every table
// that uses it.
MSFTPartitionInfo part(std::string gptTypeText, std::string letter = "") {
    MSFTPartitionInfo p;
    p.DiskNumber = 0;
    p.PartitionNumber = 1;
    p.Kind = engine::PartitionKindPartition;
    p.GptTypeText = std::move(gptTypeText);
    p.DriveLetterText = std::move(letter);
    return p;
}

TEST(DiskInventory, OperationButtons) {
    MSFTPartitionInfo unallocated = part("");
    unallocated.IsUnallocated = true;
    unallocated.Kind = engine::PartitionKindUnallocated;
    // The type text is padded and in lower case, and the system flag is set as well. The row still
    // wants detail alone, so the system flag must not earn this partition the system buttons.
    MSFTPartitionInfo efiSystem = part(" efi ");
    efiSystem.IsSystem = true;
    // Two separate fields mean hidden: a missing default drive letter and the hidden flag. Each is
    // set on its own copy, to show that either one alone turns the hide button into show.
    MSFTPartitionInfo hidden = part("Basic Data", "E");
    hidden.NoDefaultDriveLetter = true;
    MSFTPartitionInfo hiddenFlag = part("Basic Data", "E");
    hiddenFlag.IsHidden = true;
    // Blank type, no letter and, in its row, no system drive: the boot flag is the only thing left
    // that can bring the system buttons.
    MSFTPartitionInfo boot = part("");
    boot.IsBoot = true;
    struct Case {
        const char* name;
        MSFTPartitionInfo partition;
        std::string systemDrive;
        Buttons want;
    };
    // The rows fix which fact wins. Recovery on letter C with system drive C still gets detail
    // only, so the type outranks the letter. Basic data on "C" matches system drive "c:", so case
    // and colon are ignored. With an empty system drive the same letter C is plain basic data. A
    // blank type without a deciding flag falls back to detail.
    const std::vector<Case> cases = {
        {"unallocated", unallocated, "C", {"create_partition", "merge_partition", "detail"}},
        {"EFI flagged system", efiSystem, "C", {"detail"}},
        {"MSR", part("MSR"), "", {"detail"}},
        {"recovery with the system letter", part("Recovery", "C"), "C", {"detail"}},
        {"basic data on the system drive", part("basic data", "C"), "c:", kSystemButtons},
        {"boot flag", boot, "", kSystemButtons},
        {"basic data", part("Basic Data", "D"), "C", basicButtons("hide_partition")},
        {"basic data, no system drive known", part("Basic Data", "C"), "", basicButtons("hide_partition")},
        {"basic data, no default letter", hidden, "C", basicButtons("show_partition")},
        {"basic data, hidden", hiddenFlag, "C", basicButtons("show_partition")},
        {"unknown type", part("", "F"), "C", {"detail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(partitionOperationButtons(c.partition, c.systemDrive), c.want);
    }
}

// Total is the volume's size when known, otherwise the partition's. Used is total less free, held
// at zero. The file system name comes from FileSystem, or from the type text when that is absent
// or blank, and is trimmed in both cases.
TEST(DiskInventory, CapacityFigures) {
    // Sizes and name are optional because an absent value and a zero or blank one lead to
    // different results in the table.
    auto volume = [](std::optional<uint64_t> size, std::optional<uint64_t> remaining, std::optional<std::string> fs,
                     std::string typeText) {
        MSFTVolumeInfo v;
        v.Size = size;
        v.SizeRemaining = remaining;
        v.FileSystem = std::move(fs);
        v.FileSystemTypeText = std::move(typeText);
        return v;
    };
    struct Case {
        const char* name;
        std::optional<uint64_t> partitionSize;
        std::optional<MSFTVolumeInfo> volume;
        std::string fileSystem;
        uint64_t total, used, free;
    };
    // In the blank name row the volume has no size, so 200 comes from the partition and used is
    // 200 - 50 = 150. In the next row 10 - 50 would wrap around in an unsigned type, so used must
    // be 0 while free stays 50. Without a remaining size, the whole 100 counts as used. Without a
    // volume, nothing does.
    const std::vector<Case> cases = {
        {"volume with free space", 200, volume(100, 30, " NTFS ", "NTFS"), "NTFS", 100, 70, 30},
        {"volume without remaining size", 200, volume(100, std::nullopt, std::nullopt, " FAT32 "), "FAT32", 100, 100,
         0},
        {"blank file system name", 200, volume(std::nullopt, 50, "  ", "ReFS"), "ReFS", 200, 150, 50},
        {"more free than total", 10, volume(std::nullopt, 50, "NTFS", ""), "NTFS", 10, 0, 50},
        {"no volume", 4096, std::nullopt, "", 4096, 0, 0},
        {"nothing known", std::nullopt, std::nullopt, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MSFTPartitionInfo p = part("Basic Data", "D");
        p.Size = c.partitionSize;
        p.Volume = c.volume;
        const PartitionCapacityInfo info = buildPartitionCapacityInfo(p, {"C"});
        EXPECT_EQ(info.FileSystem, c.fileSystem);
        EXPECT_EQ(info.TotalSize, c.total);
        EXPECT_EQ(info.UsedSize, c.used);
        EXPECT_EQ(info.FreeSize, c.free);
        // The condition groups as (total or partitionSize) before the question mark. The text is
        // blank only when no size is known, so a known size of zero would still be printed.
        EXPECT_EQ(info.TotalSizeText, c.total || c.partitionSize ? engine::FormatBytes(c.total) : "");
        // This text depends on whether the remaining size is known, not on the number. The FAT32
        // row has FreeSize 0 but a blank text, since 0 there means unknown.
        EXPECT_EQ(info.FreeSizeText, c.volume && c.volume->SizeRemaining ? engine::FormatBytes(c.free) : "");
        // When free exceeds total, the 0 in UsedSize is a clamp and not a measurement, so its text
        // stays blank.
        EXPECT_EQ(info.UsedSizeText, c.volume && c.total >= c.free ? engine::FormatBytes(c.used) : "");
        // The capacity record derives from the partition record. The cast compares just the base
        // part, which must come through the build unchanged.
        EXPECT_EQ(static_cast<const MSFTPartitionInfo&>(info), p) << "the partition's own fields are kept";
    }
}

TEST(DiskInventory, DisksByNumberUnnumberedLastWithAnEmptyList) {
    auto disk = [](std::optional<uint32_t> number, std::string name) {
        DiskInfo d;
        d.Number = number;
        d.FriendlyName = std::move(name);
        return d;
    };
    // The orphan has no disk number, and neither does the "loose" disk. Two empty optionals
    // compare equal, so matching on the optionals alone would put the orphan under that disk. The
    // loop below checks that every partition list stays empty.
    MSFTPartitionInfo orphan = part("Basic Data");
    orphan.DiskNumber.reset();
    const AllDisksResponse r =
        buildAllDisksResponse({disk(2, "two"), disk(std::nullopt, "loose"), disk(0, "zero")}, {orphan}, {});
    ASSERT_EQ(r.Disks.size(), 3u);
    EXPECT_EQ(r.Disks[0].Disk.FriendlyName, "zero");
    EXPECT_EQ(r.Disks[1].Disk.FriendlyName, "two");
    EXPECT_EQ(r.Disks[2].Disk.FriendlyName, "loose");
    for (const auto& d : r.Disks) EXPECT_TRUE(d.Partitions.empty());
    const std::string json = toJson(r);
    // A disk without partitions must be written with an empty array, so a reader of the JSON can
    // loop over the key without a null check.
    EXPECT_NE(json.find(R"("partitions":[]})"), std::string::npos) << json;
    EXPECT_EQ(json.find("null}"), std::string::npos);
}

// Returns the whole file as text. A file that can't be opened yields an empty string here and no
// error.
std::string readRecipe(const char* name) {
    std::ifstream in(std::string(orlixTestData()) + "/lab/" + name + ".json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GetAllDisksWithPartitions takes no argument, so the lab has to be set up before the call and
// stay alive during it.
TEST(DiskInventory, TypicalWindowsLab) {
    testing::PlanningLab lab(readRecipe("typical_windows"));
    ASSERT_NE(lab.machine(), nullptr);
    auto inventory = GetAllDisksWithPartitions();
    ASSERT_TRUE(inventory) << inventory.error().text();
    ASSERT_EQ(inventory->Disks.size(), 1u);
    const DiskWithPartitions& disk = inventory->Disks[0];
    EXPECT_EQ(disk.Disk.Number, 0u);
    EXPECT_EQ(disk.Disk.Model, "LAB NVME");

    struct Want {
        const char* guid;  // empty for a free extent
        const char* fileSystem;
        uint64_t total, used;
        Buttons buttons;
    };
    constexpr uint64_t MiB = 1024 * 1024;
    // Rows are in the order the partitions must appear, and the sizes add up to 100 + 16 + 160 +
    // 64 + 32 = 372 MiB.
    const std::vector<Want> want = {
        {"{a1a1a1a1-0000-4000-8000-000000000001}", "FAT32", 100 * MiB, 4 * MiB, {"detail"}},
        {"{a1a1a1a1-0000-4000-8000-000000000002}", "", 16 * MiB, 0, {"detail"}},
        // WinPE's own system drive is X:, so the offline Windows partition is plain basic data.
        {"{a1a1a1a1-0000-4000-8000-000000000003}", "NTFS", 160 * MiB, 96 * MiB, basicButtons("hide_partition")},
        {"{a1a1a1a1-0000-4000-8000-000000000004}", "NTFS", 64 * MiB, 8 * MiB, basicButtons("hide_partition")},
        {"{a1a1a1a1-0000-4000-8000-000000000005}", "NTFS", 32 * MiB, 20 * MiB, {"detail"}},
    };
    // Pointers into disk.Partitions, valid because inventory lives to the end of the test. Free
    // extents are split off and only summed, so their number and place among the partitions are
    // not fixed by this test.
    std::vector<const PartitionCapacityInfo*> real;
    uint64_t freeBytes = 0;
    for (const PartitionCapacityInfo& p : disk.Partitions) {
        if (p.IsUnallocated) {
            EXPECT_EQ(p.OperationButtons, (Buttons{"create_partition", "merge_partition", "detail"}));
            freeBytes += p.Size.value_or(0);
        } else {
            real.push_back(&p);
        }
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(real.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].guid);
        EXPECT_EQ(real[i]->Guid, want[i].guid);
        EXPECT_EQ(real[i]->FileSystem, want[i].fileSystem);
        EXPECT_EQ(real[i]->TotalSize, want[i].total);
        EXPECT_EQ(real[i]->UsedSize, want[i].used);
        EXPECT_EQ(real[i]->OperationButtons, want[i].buttons);
        EXPECT_FALSE(real[i]->BitLockerStatus.empty()) << "BitLocker state attached";
    }
    EXPECT_EQ(real[1]->Volume, std::nullopt) << "the MSR partition has no volume";
    // 384 MiB less 372 MiB of partitions less the GPT areas shows as free space at the end.
    EXPECT_GT(freeBytes, 10 * MiB);
    EXPECT_LT(freeBytes, 12 * MiB);

    // The capacity keys follow the partition's own keys at the same level.
    const std::string json = toJson(*real[2]);
    const size_t last = json.find("\"bitLockerStatus\"");
    const size_t first = json.find("\"totalSize\"");
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(last, first);
    // The third partition in bytes: 160 MiB is 167772160, used 96 MiB is 100663296, and the
    // difference of 64 MiB is 67108864. The expected text ends inside the button array, as the
    // table above has already checked the buttons.
    EXPECT_NE(json.find(R"("fileSystem":"NTFS","totalSize":167772160,"totalSizeText":"160.00 MB","usedSize":100663296,)"
                        R"("usedSizeText":"96.00 MB","freeSize":67108864,"freeSizeText":"64.00 MB",)"
                        R"("operationButtons":["resize_format","format")"),
              std::string::npos)
        << json;
}

// The system drive is used first and reduced to a capital letter without a colon. If it is blank,
// the letter comes from the Windows directory. If that is blank too, the query fails, with a
// different error from the one for a missing operating system record.
TEST(DiskInventory, SystemDriveLetter) {
    struct Case {
        const char* operatingSystem;
        std::string want;  // "!" prefix: an error text
    };
    const std::vector<Case> cases = {
        {R"({ "systemDrive": "c:", "windowsDirectory": "C:\\Windows" })", "C"},
        {R"({ "systemDrive": " ", "windowsDirectory": "D:\\Windows" })", "D"},
        {R"({ "windowsDirectory": "  " })", "!system drive is empty"},
        {"null", "!query system drive: Win32_OperatingSystem not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operatingSystem);
        // Each row gets its own lab, with the operating system value pasted in as raw JSON. That
        // is how the last row can pass a bare null instead of an object.
        testing::PlanningLab lab(std::string(R"({ "machine": { "winpe": true, "operatingSystem": )") +
                                 c.operatingSystem + R"( }, "disks": [ { "size": "16MiB", "partitions": [] } ] })");
        ASSERT_NE(lab.machine(), nullptr);
        auto letter = queryCurrentSystemDriveLetter();
        // The marker is cut off with substr(1) before the comparison, so it never has to appear in
        // the real error text.
        if (c.want.starts_with("!")) {
            ASSERT_FALSE(letter);
            EXPECT_EQ(letter.error().text(), c.want.substr(1));
        } else {
            ASSERT_TRUE(letter) << letter.error().text();
            EXPECT_EQ(*letter, c.want);
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
