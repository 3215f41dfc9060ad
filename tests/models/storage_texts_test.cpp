/*
 * Checks the functions that turn sizes, GUIDs, numeric codes and drive letters into display text,
 * and the ones that put such texts into disk, partition and volume records. The single-value
 * formatters run through tables that include the edges just past the known codes. The record
 * builders are then checked for two things: the source fields come through unchanged, and each
 * text follows from its own field. Absent input gives an empty text, whereas a code outside its
 * table gives "Unknown(n)" with the number kept.
 */
#include "internal/engine/v1/storage_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

// The unit is picked from the raw byte count, before rounding. That is why 1048575 / 1024 =
// 1023.999 prints as "1024.00 KB" and does not move up to MB. TB is the last unit, so the largest
// 64-bit value prints as 2^64 / 2^40 = 16777216.00 TB. Plain bytes have no decimals.
TEST(FormatBytes, BoundariesAndRounding) {
    struct Case {
        uint64_t size;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1029, "1.00 KB"},        // 1.0048828125 rounds down
        {1034, "1.01 KB"},        // 1.009765625 rounds up
        {1152, "1.12 KB"},        // exactly 1.125: half to even on the exact value
        {1408, "1.38 KB"},        // exactly 1.375
        {1048575, "1024.00 KB"},  // one byte short of a MiB stays in KB
        {1048576, "1.00 MB"},
        {(1ull << 30) - 1, "1024.00 MB"},
        {1ull << 30, "1.00 GB"},
        {3ull << 29, "1.50 GB"},
        {(1ull << 40) - 1, "1024.00 GB"},
        {1ull << 40, "1.00 TB"},
        {5ull << 40, "5.00 TB"},
        {std::numeric_limits<uint64_t>::max(), "16777216.00 TB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.size), c.want) << c.size;
}

// Trimming has to come first, or outer white space would hide the braces. Each side is handled on
// its own, so a single unmatched brace is dropped too, and nothing is trimmed again afterwards.
// The ideographic and no-break spaces in one row show that trimming covers Unicode white space and
// not just ASCII.
TEST(Normalize, TrimsThenDropsOneBraceEachSide) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  {ABC-def}\t\n", "ABC-def"},  // case kept
        {"{{abc}}", "{abc}"},            // only one brace at each end
        {"{abc", "abc"},
        {"abc}", "abc"},
        {"}abc{", "}abc{"},
        {" { abc } ", " abc "},  // white space inside the braces stays
        {"\u3000{abc}\u00a0", "abc"},
        {"{}", ""},
        {"{", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

// Outer white space and one pair of braces are ignored, but letter case is not, so an upper-case
// GUID finds nothing. Doubled braces leave one pair behind and fail as well. An unrecognised type
// gives an empty text and not the GUID itself.
TEST(GptTypeText, MatchesLowerCaseGuidsOnly) {
    struct Case {
        std::optional<std::string> in;
        const char* want;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}", "EFI"},
        {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "MSR"},
        {"{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", "Basic Data"},
        {"  {ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}  ", "Basic Data"},
        {"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", ""},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", ""},
        {"{{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}}", ""},
        {"{de94bba4-06d1-4d40-a16a-bfd50179d6ac}", "Recovery"},
        {"{0fc63daf-8483-4772-8e79-3d69d8477de4}", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(gptTypeText(c.in), c.want) << c.in.value_or("(absent)");
}

TEST(DiskTexts, BusTypeAndPartitionStyle) {
    // The position in the array is the code, so order matters: entry 17 is NVMe. The loop bound of
    // 18 has to follow the array's length.
    const char* bus[] = {
        "Unknown",        "SCSI",  "ATAPI", "ATA",  "IEEE 1394", "SSA", "Fibre Channel", "USB",
        "RAID",           "iSCSI", "SAS",   "SATA", "SD",        "MMC", "Virtual",       "File Backed Virtual",
        "Storage Spaces", "NVMe"};
    for (uint16_t v = 0; v < 18; ++v) EXPECT_EQ(busTypeText(v), bus[v]) << v;
    // 18 is the first code past the table and 65535 the largest 16-bit value; both keep their
    // number in the text.
    EXPECT_EQ(busTypeText(18), "Unknown(18)");
    EXPECT_EQ(busTypeText(65535), "Unknown(65535)");

    EXPECT_EQ(partitionStyleText(0), "Unknown");
    EXPECT_EQ(partitionStyleText(1), "MBR");
    EXPECT_EQ(partitionStyleText(2), "GPT");
    EXPECT_EQ(partitionStyleText(3), "Unknown(3)");
}

TEST(DiskTexts, MakeDiskInfoLeavesTextsEmptyForAbsentCodes) {
    MSFTDisk disk;
    // Gives the record one present field, so the comparison below shows that makeDiskInfo really
    // copies and does not just return defaults.
    disk.Number = 0;
    DiskInfo none = makeDiskInfo(disk);
    EXPECT_EQ(none.BusTypeText, "");
    EXPECT_EQ(none.PartitionStyleText, "");
    // Casting to the base compares the copied fields alone and leaves the two added texts out.
    EXPECT_EQ(static_cast<const MSFTDisk&>(none), disk);

    disk.BusType = 17;
    disk.PartitionStyle = 2;
    DiskInfo nvme = makeDiskInfo(disk);
    EXPECT_EQ(nvme.BusTypeText, "NVMe");
    EXPECT_EQ(nvme.PartitionStyleText, "GPT");
}

TEST(VolumeTexts, TablesAbsentAndUnknown) {
    EXPECT_EQ(volumeHealthStatusText(std::nullopt), "");
    EXPECT_EQ(volumeDriveTypeText(std::nullopt), "");
    EXPECT_EQ(volumeDedupModeText(std::nullopt), "");
    EXPECT_EQ(volumeFileSystemTypeText(std::nullopt), "");

    const char* health[] = {"Healthy", "Scan Needed", "Spot Fix Needed", "Full Repair Needed"};
    for (uint16_t v = 0; v < 4; ++v) EXPECT_EQ(volumeHealthStatusText(v), health[v]);
    EXPECT_EQ(volumeHealthStatusText(4), "Unknown(4)");

    // Code 0 has a name of its own, "Unknown" without a number, which differs from the
    // "Unknown(7)" given past the end of the table.
    const char* drive[] = {"Unknown", "No Root Directory", "Removable", "Fixed", "Remote", "CD-ROM", "RAM Disk"};
    for (uint32_t v = 0; v < 7; ++v) EXPECT_EQ(volumeDriveTypeText(v), drive[v]);
    EXPECT_EQ(volumeDriveTypeText(7), "Unknown(7)");

    const char* dedup[] = {"Disabled", "GeneralPurpose", "HyperV", "Backup", "NotAvailable"};
    for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(volumeDedupModeText(v), dedup[v]);
    // The largest 32-bit value must print as unsigned; a signed conversion would show -1.
    EXPECT_EQ(volumeDedupModeText(4294967295u), "Unknown(4294967295)");

    // Known file system codes form two separate ranges, 0 to 15 and 32768 to 32769. The checks
    // after the loop test both sides of the gap: 16 and 32767 are unknown, and so is 32770.
    const char* fs[] = {"Unknown", "Other", "UFS", "HFS",  "FAT",  "FAT16",    "FAT32", "NTFS4",
                        "NTFS5",   "XFS",   "AFS", "EXT2", "EXT3", "ReiserFS", "NTFS",  "ReFS"};
    for (uint16_t v = 0; v < 16; ++v) EXPECT_EQ(volumeFileSystemTypeText(v), fs[v]);
    EXPECT_EQ(volumeFileSystemTypeText(16), "Unknown(16)");
    EXPECT_EQ(volumeFileSystemTypeText(32767), "Unknown(32767)");
    EXPECT_EQ(volumeFileSystemTypeText(32768), "CSVFS_NTFS");
    EXPECT_EQ(volumeFileSystemTypeText(32769), "CSVFS_ReFS");
    EXPECT_EQ(volumeFileSystemTypeText(32770), "Unknown(32770)");
}

TEST(FormatMSFTPartition, CopiesFieldsAndSetsTextsInOrder) {
    MSFTPartition data;
    data.DiskNumber = 0;
    data.PartitionNumber = 3;
    data.DriveLetter = 'D';
    data.AccessPaths = {"D:\\", "\\\\?\\Volume{1}\\"};
    data.Size = 1ull << 30;
    data.Offset = 1048576;
    data.GptType = "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}";
    data.Guid = "{11111111-2222-3333-4444-555555555555}";

    MSFTPartition msr;
    msr.PartitionNumber = 2;
    // Present but zero, which is a different state from the absent letter in bare; both must end
    // in an empty text.
    msr.DriveLetter = 0;  // no letter
    msr.GptType = "{e3c9e316-0b5c-4db8-817d-f92df00215ae}";

    MSFTPartition bare;  // nothing known

    auto out = formatMSFTPartition({data, msr, bare});
    // The elements are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(out.size(), 3u);

    EXPECT_EQ(static_cast<const MSFTPartition&>(out[0]), data);
    EXPECT_EQ(out[0].Kind, "partition");
    EXPECT_FALSE(out[0].IsUnallocated);
    EXPECT_EQ(out[0].DriveLetterText, "D");
    EXPECT_EQ(out[0].GptTypeText, "Basic Data");
    EXPECT_EQ(out[0].SizeText, "1.00 GB");
    EXPECT_EQ(out[0].OffsetText, "1.00 MB");
    // Formatting works from the given fields alone: Volume and SupportedSize stay absent for the
    // caller to fill.
    EXPECT_FALSE(out[0].Volume);
    EXPECT_FALSE(out[0].SupportedSize);

    EXPECT_EQ(out[1].PartitionNumber, 2u);
    EXPECT_EQ(out[1].DriveLetterText, "");
    EXPECT_EQ(out[1].GptTypeText, "MSR");
    EXPECT_EQ(out[1].SizeText, "");
    EXPECT_EQ(out[1].OffsetText, "");

    EXPECT_EQ(out[2].Kind, "partition");
    EXPECT_EQ(out[2].DriveLetterText, "");
    EXPECT_EQ(out[2].GptTypeText, "");
    EXPECT_TRUE(formatMSFTPartition({}).empty());
}

// Unlike formatMSFTPartition, which yields Kind "partition", this call leaves Kind alone, so it
// can also be used on unallocated extents.
TEST(SetPartitionDisplayFields, KeepsKindAndTextsOfAbsentFields) {
    MSFTPartitionInfo free;
    free.Kind = "unallocated";
    free.IsUnallocated = true;
    free.Offset = 0;
    // A marker value: if the function cleared the text of an absent field, this would be lost.
    free.SizeText = "kept";
    setPartitionDisplayFields(free);
    EXPECT_EQ(free.Kind, "unallocated");
    EXPECT_EQ(free.OffsetText, "0 B");  // present 0 is formatted
    EXPECT_EQ(free.SizeText, "kept");   // Size absent: left alone
}

TEST(FormatMSFTVolume, SetsEveryTextFromItsSource) {
    MSFTVolume v;
    v.DriveLetter = 'C';
    v.Path = "\\\\?\\Volume{abc}\\";
    v.HealthStatus = 0;
    v.FileSystemType = 14;
    v.DriveType = 3;
    v.DedupMode = 0;
    // 500 GiB and 1000 bytes land in different units, so swapping the two size texts would show
    // up.
    v.Size = 500ull << 30;
    v.SizeRemaining = 1000;
    MSFTVolume empty;

    auto out = formatMSFTVolume({v, empty});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<const MSFTVolume&>(out[0]), v);
    EXPECT_EQ(out[0].DriveLetterText, "C");
    EXPECT_EQ(out[0].HealthStatusText, "Healthy");
    EXPECT_EQ(out[0].FileSystemTypeText, "NTFS");
    EXPECT_EQ(out[0].DriveTypeText, "Fixed");
    EXPECT_EQ(out[0].DedupModeText, "Disabled");
    EXPECT_EQ(out[0].SizeText, "500.00 GB");
    EXPECT_EQ(out[0].SizeRemainingText, "1000 B");

    MSFTVolumeInfo blank;
    // Whole-record equality shows that an empty volume gains no text at all, not even "Unknown".
    EXPECT_EQ(out[1], blank);
}

TEST(DriveLetterText, CharacterCodes) {
    EXPECT_EQ(driveLetterText(std::nullopt), "");
    EXPECT_EQ(driveLetterText(0), "");
    EXPECT_EQ(driveLetterText('Z'), "Z");
    // The input is a 16-bit character code and the output is UTF-8, so this one code becomes two
    // bytes. A code that is half of a surrogate pair is replaced by U+FFFD and does not raise an
    // error.
    EXPECT_EQ(driveLetterText(0x00C4), "\u00c4");  // encoded as UTF-8
    EXPECT_EQ(driveLetterText(0xD800), "\ufffd");  // a lone surrogate is no character
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
