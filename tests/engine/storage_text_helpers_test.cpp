// The small text rules the storage queries, volume control and the
// identity search are built on.
#include <gtest/gtest.h>

#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/partition_stable_identity.h"
#include "internal/engine/v1/volume_control.h"
#include "internal/engine/v1/winpe_boot.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

TEST(EscapeWQLString, EscapesOnlyBackslashAndQuote) {
    // Backslashes and quotes have to be escaped without touching the output again. The two
    // characters \" become four, \\\"; escaping quotes first and backslashes afterwards would give
    // five. The last row shows that a slash and an apostrophe pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"\\\"", "\\\\\\\""},
        {"{1}\\\\HOST\\root/x:PR:{abc}'", "{1}\\\\\\\\HOST\\\\root/x:PR:{abc}'"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(escapeWQLString(in), want) << in;
}

TEST(DriveLetterToUint16, FirstLetterOrZero) {
    // Surrounding blanks are dropped, then the first character alone decides: "c:\windows" gives
    // 67, the code of the capital. A device path starts with a backslash and so gives 0, even with
    // a letter further on.
    const std::pair<std::string, uint16_t> cases[] = {
        {"C:", 67}, {"c:\\windows", 67}, {"c", 67}, {"  d:  ", 68},   {"z", 90},
        {"", 0},    {"1:", 0},           {"  ", 0}, {"\\\\?\\C:", 0},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(driveLetterToUint16(in), want) << in;
}

TEST(StorageQueryTexts, PartitionQueriesCarryTheirClauses) {
    // A blank clause counts as no clause and must not leave an empty line or a bare WHERE behind.
    // The text then ends right after the FROM line.
    const std::string all = partitionListQuery("  ");
    EXPECT_TRUE(all.starts_with("\nSELECT DiskNumber, PartitionNumber, DriveLetter, AccessPaths,"));
    EXPECT_TRUE(all.ends_with("Offset\nFROM MSFT_Partition\n"));

    // The clause is trimmed and closed with one newline, so the filtered text is the unfiltered
    // one plus a single line.
    EXPECT_EQ(partitionListQuery(" WHERE DiskNumber = 3 "), all + "WHERE DiskNumber = 3\n");
    EXPECT_EQ(partitionObjectIDQuery(1, 4),
              "\nSELECT ObjectId\nFROM MSFT_Partition\nWHERE DiskNumber = 1 AND PartitionNumber = 4\n");
    // This function does the escaping itself and expects the raw id. The five characters id\"x
    // become id\\\"x inside the quotes; a caller that escaped first would get every backslash
    // doubled again.
    EXPECT_EQ(volumeByPartitionQuery("id\\\"x"),
              "\nASSOCIATORS OF {MSFT_Partition.ObjectId=\"id\\\\\\\"x\"}\n"
              "WHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume\n");
}

TEST(NormalizeVolumeHandlePath, AcceptedFormsAndRefusals) {
    const std::pair<std::string, std::string> accepted[] = {
        {"d", "\\\\.\\D:"},
        {"D", "\\\\.\\D:"},
        {"d:", "\\\\.\\D:"},
        {"D:\\", "\\\\.\\D:"},
        {"D:/", "\\\\.\\D:"},
        {" \\\\.\\d: ", "\\\\.\\D:"},
        {"\\\\?\\e", "\\\\.\\E:"},
        {"\\\\?\\Volume{6a1b2c3d-0000-4000-8000-0000000000c0}\\",
         "\\\\?\\Volume{6a1b2c3d-0000-4000-8000-0000000000c0}"},
        {"//?/Volume{abc}//", "\\\\?\\Volume{abc}"},
    };
    for (const auto& [in, want] : accepted) {
        auto got = normalizeVolumeHandlePath(in);
        // Stops before the dereference below, and prints which input was refused.
        ASSERT_TRUE(got) << in << ": " << got.error().text();
        EXPECT_EQ(*got, want) << in;
    }
    EXPECT_EQ(normalizeVolumeHandlePath("   ").error().text(), "volume path is empty");
    // Anything below the root is refused and not cut back to the volume, so a folder path can't
    // end up naming the whole drive.
    EXPECT_EQ(normalizeVolumeHandlePath("D:\\Data").error().text(), "unsupported volume path: D:\\Data");
    EXPECT_EQ(normalizeVolumeHandlePath("1:").error().text(), "unsupported volume path: 1:");
    // The GUID form needs its device prefix; the bare name is not completed.
    EXPECT_EQ(normalizeVolumeHandlePath("Volume{abc}").error().text(), "unsupported volume path: Volume{abc}");
}

TEST(VolumePathDriveLetter, OnlyBareLetters) {
    EXPECT_EQ(volumePathDriveLetter("c"), 'C');
    EXPECT_EQ(volumePathDriveLetter("c:"), 'C');
    EXPECT_EQ(volumePathDriveLetter("\\\\.\\e:"), 'E');
    EXPECT_EQ(volumePathDriveLetter("\\\\?\\f"), 'F');
    // Stricter than normalizeVolumeHandlePath, which takes "D:\" as the drive. Here a trailing
    // backslash already means no letter, while both device prefixes are still accepted.
    EXPECT_EQ(volumePathDriveLetter("c:\\"), std::nullopt);
    EXPECT_EQ(volumePathDriveLetter("cd"), std::nullopt);
    EXPECT_EQ(volumePathDriveLetter("\\\\?\\Volume{x}"), std::nullopt);
    EXPECT_EQ(volumePathDriveLetter(""), std::nullopt);
}

TEST(RuntimeDiskPath, PhysicalDrivePathsAreNotStable) {
    // Case, outer blanks and a device prefix don't matter, but the name must be followed by digits
    // up to the end. "PhysicalDrive" has none and "PhysicalDrive1a" has a letter after them, so
    // neither matches.
    const std::pair<std::string, bool> physical[] = {
        {"\\\\.\\PhysicalDrive2", true},
        {"\\\\?\\physicaldrive10", true},
        {"PhysicalDrive0", true},
        {"  PHYSICALDRIVE7  ", true},
        {"PhysicalDrive", false},
        {"PhysicalDrive1a", false},
        {"\\\\?\\scsi#disk&ven_orlix#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", false},
        {"", false},
    };
    for (const auto& [path, want] : physical) EXPECT_EQ(runtimeDiskPathIsPhysicalDrive(path), want) << path;
    EXPECT_FALSE(IsStableRuntimeDiskPath("\\\\.\\PhysicalDrive2"));
    // Stable means not blank and not a physical drive path. A malformed name such as this one
    // fails the physical drive test and therefore counts as stable.
    EXPECT_TRUE(IsStableRuntimeDiskPath("PhysicalDrive"));
    EXPECT_TRUE(IsStableRuntimeDiskPath("PhysicalDrive1a"));
    EXPECT_TRUE(IsStableRuntimeDiskPath("\\\\?\\scsi#disk"));
    // A blank path is neither a physical drive nor stable, so the two functions are not plain
    // opposites.
    EXPECT_FALSE(IsStableRuntimeDiskPath("   "));
}

TEST(PartitionStableRefValidation, ChecksInOrder) {
    // One field is filled per step, and the next message shows which check follows. The order is
    // disk id or path, disk size, sector size, then partition size, and the first gap is the one
    // reported.
    PartitionStableRef ref;
    EXPECT_EQ(validatePartitionStableRef(ref).error().text(), "diskID or diskPath is required");
    // A path of blanks counts as missing.
    ref.Disk.Path = "  ";
    EXPECT_EQ(validatePartitionStableRef(ref).error().text(), "diskID or diskPath is required");
    ref.Disk.Path = "\\\\?\\scsi#disk";
    EXPECT_EQ(validatePartitionStableRef(ref).error().text(), "diskSize is required");
    ref.Disk.Size = 1 << 30;
    EXPECT_EQ(validatePartitionStableRef(ref).error().text(), "diskSectorSize is required");
    ref.Disk.SectorSize = 4096;
    EXPECT_EQ(validatePartitionStableRef(ref).error().text(), "originalSize is required");
    ref.Size = 1 << 20;
    // Offset 0, no GUID and no numbers are fine.
    EXPECT_TRUE(validatePartitionStableRef(ref));

    UnallocatedStableRef extent;
    // The id alone satisfies the first check, with no path. A disk size of 1 below a sector size
    // of 512 still reaches the last message, so up to there the numbers are checked for presence
    // and not against each other.
    extent.Disk.ID = "{ABC}";
    extent.Disk.Size = 1;
    extent.Disk.SectorSize = 512;
    EXPECT_EQ(validateUnallocatedStableRef(extent).error().text(), "originalSize is required");
}

TEST(DiskIdentity, GuidOrUniqueIdAfterNormalizing) {
    DiskInfo disk;
    disk.Guid = "{5C1D3E6F-0A2B-4C3D-8E9F-A0B1C2D3E4F5}";
    disk.UniqueId = "5C1D3E6F0A2B4C3D8E9FA0B1C2D3E4F5";
    // Blanks, braces, dashes and letter case are ignored on both sides. Guid and UniqueId reduce
    // to the same 32 digits here, so either field can give the match.
    EXPECT_TRUE(diskIDMatches(disk, " 5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5 "));
    EXPECT_TRUE(diskIDMatches(disk, "{5c1d3e6f0a2b4c3d8e9fa0b1c2d3e4f5}"));
    // Braces alone reduce to nothing. An empty id must not match, or it would pair with a disk
    // whose own id is blank.
    EXPECT_FALSE(diskIDMatches(disk, "{}"));
    // The first eight digits are not enough; the whole id has to agree.
    EXPECT_FALSE(diskIDMatches(disk, "5c1d3e6f"));
    // The id is returned as the disk spells it, with braces and capitals. Normalizing belongs to
    // the comparison.
    EXPECT_EQ(diskIDFromDisk(disk), "{5C1D3E6F-0A2B-4C3D-8E9F-A0B1C2D3E4F5}");
    // A Guid of blanks is treated as absent, and UniqueId steps in.
    disk.Guid = "  ";
    EXPECT_EQ(diskIDFromDisk(disk), "5C1D3E6F0A2B4C3D8E9FA0B1C2D3E4F5");
    disk.LogicalSectorSize = 512;
    EXPECT_EQ(runtimeDiskSectorSize(disk), 512u);
    // The physical size wins once it is known, and the logical one is the fallback: 512 before
    // this line, 4096 after it.
    disk.PhysicalSectorSize = 4096;
    EXPECT_EQ(runtimeDiskSectorSize(disk), 4096u);
}

TEST(PartitionStableRefFromPartition, NeedsOffsetAndSize) {
    MSFTPartitionInfo p;
    EXPECT_EQ(partitionStableRefFromPartition(p).error().text(), "partition offset is empty");
    // Zero is a real offset, so the check has to ask whether the value is present and not whether
    // it is nonzero. For the size, zero is refused with the same text as a missing value.
    p.Offset = 0;
    EXPECT_EQ(partitionStableRefFromPartition(p).error().text(), "partition size is empty");
    p.Size = 0;
    EXPECT_EQ(partitionStableRefFromPartition(p).error().text(), "partition size is empty");
    p.Size = 4096;
    p.Guid = "  {abc}  ";
    p.PartitionNumber = 3;
    auto ref = partitionStableRefFromPartition(p);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->GUID.text(), "{abc}");
    EXPECT_EQ(ref->Number, 3u);
    EXPECT_EQ(ref->Disk.Number, std::nullopt);
    // The same partition was accepted above with no disk number. This variant insists on one.
    EXPECT_EQ(partitionStableRefFromCurrentPartition(p).error().text(), "partition disk number is empty");

    DiskInfo disk;
    disk.Guid = "{d}";
    disk.Path = " \\\\?\\scsi#x ";
    disk.Size = 1000;
    disk.LogicalSectorSize = 512;
    disk.Number = 4;
    // Gaps in the disk part are filled from the record, with the path trimmed. The sector size is
    // 512 because the disk has no physical size here.
    PartitionStableRef filled = partitionStableRefWithDiskIdentity(*ref, disk);
    EXPECT_EQ(filled.Disk.ID, "{d}");
    EXPECT_EQ(filled.Disk.Path, "\\\\?\\scsi#x");
    EXPECT_EQ(filled.Disk.Size, 1000u);
    EXPECT_EQ(filled.Disk.SectorSize, 512u);
    EXPECT_EQ(filled.Disk.Number, 4u);
    // Fields already set are kept.
    ref->Disk.Path = "recorded";
    // The path already in the reference wins over the disk's own.
    EXPECT_EQ(partitionStableRefWithDiskIdentity(*ref, disk).Disk.Path, "recorded");
}

TEST(WinPEDecision, ProbesVoteInOrder) {
    auto yes = [] { return Result<bool>(true); };
    auto no = [] { return Result<bool>(false); };
    auto broken = [] { return Result<bool>(fail(Error::make("probe failed"))); };
    auto osRow = [](std::optional<std::string> drive, std::optional<std::string> dir) {
        // Captures by value, because the returned probe runs after the parameters of osRow are
        // gone.
        return [=] { return Result<Win32OperatingSystem>(Win32OperatingSystem{drive, dir}); };
    };
    auto osFails = [] { return Result<Win32OperatingSystem>(fail(Error::make("Win32_OperatingSystem not found"))); };
    const winPEEnvironment noEnv;
    const winPEEnvironment peEnv{.SystemDrive = "", .SystemRoot = "", .WinDir = "x:\\windows"};
    // This environment would vote for WinPE by itself, so a false result with it proves that the
    // C: row was asked first.
    const winPEEnvironment handSetEnv{.SystemDrive = "X:", .SystemRoot = "", .WinDir = ""};

    // The MiniNT key alone decides, even when the operating-system query fails.
    EXPECT_TRUE(detectWinPEStatus(no, yes, osFails, noEnv).value());
    // Either of the first two probes is enough when it says yes; the failures of the others don't
    // matter.
    EXPECT_TRUE(detectWinPEStatus(yes, broken, osFails, noEnv).value());
    // A system drive other than X: decides against WinPE before the environment.
    EXPECT_FALSE(detectWinPEStatus(no, no, osRow("C:", "C:\\Windows"), handSetEnv).value());
    // A failed probe counts as no vote and the next source is asked. The drive is compared without
    // regard to case, and in the row below the directory stands in for a missing drive.
    EXPECT_TRUE(detectWinPEStatus(broken, no, osRow("x:", std::nullopt), noEnv).value());
    EXPECT_TRUE(detectWinPEStatus(no, no, osRow(std::nullopt, "X:\\Windows"), noEnv).value());
    // Undecided rows and failed queries leave it to the environment.
    EXPECT_TRUE(detectWinPEStatus(no, no, osFails, peEnv).value());
    EXPECT_TRUE(detectWinPEStatus(no, no, osRow(std::nullopt, std::nullopt), peEnv).value());
    // Probes may be null and are then skipped, which leaves the environment to decide.
    EXPECT_TRUE(detectWinPEStatus(nullptr, nullptr, nullptr, peEnv).value());
    // With no vote from anywhere the answer is false, not an error.
    EXPECT_FALSE(detectWinPEStatus(no, no, osFails, noEnv).value());
}

TEST(WinPEDecision, DriveNormalization) {
    EXPECT_EQ(normalizeWinPEDrive("x:\\windows"), "X:");
    EXPECT_EQ(normalizeWinPEDrive("  c:  "), "C:");
    // A network path is cut after server and share, which together act as its drive.
    EXPECT_EQ(normalizeWinPEDrive("\\\\server\\share\\x"), "\\\\SERVER\\SHARE");
    // A relative path has no drive and gives an empty text, the same as empty input.
    EXPECT_EQ(normalizeWinPEDrive("Windows"), "");
    EXPECT_EQ(normalizeWinPEDrive(""), "");

    Win32OperatingSystem none;
    // The answer has three states: nullopt means the row can't tell and lets later sources decide,
    // whereas false is a verdict against WinPE. A null row, an empty one and a relative directory
    // all fall under nullopt.
    EXPECT_EQ(winPEOperatingSystemWinPEStatus(nullptr), std::nullopt);
    EXPECT_EQ(winPEOperatingSystemWinPEStatus(&none), std::nullopt);
    Win32OperatingSystem relative{std::string("windows"), std::nullopt};
    EXPECT_EQ(winPEOperatingSystemWinPEStatus(&relative), std::nullopt);
    Win32OperatingSystem online{std::nullopt, std::string("D:\\Windows")};
    EXPECT_EQ(winPEOperatingSystemWinPEStatus(&online), false);

    // One variable on X: is enough; the others may be empty.
    EXPECT_TRUE(winPEEnvironmentLooksLikePE({.SystemDrive = "", .SystemRoot = "X:\\Windows", .WinDir = ""}));
    EXPECT_FALSE(winPEEnvironmentLooksLikePE({.SystemDrive = "C:", .SystemRoot = "C:\\Windows", .WinDir = ""}));
}

TEST(BitLockerMatching, ByPathThenLetter) {
    std::vector<win32EncryptableVolume> rows(2);
    rows[0].DeviceID = "\\\\?\\volume{abc}\\";
    rows[0].DriveLetter = "E:";
    rows[0].ProtectionStatus = 1u;
    rows[1].DeviceID = "\\\\?\\Volume{other}\\";
    rows[1].PersistentVolumeID = "\\\\?\\Volume{PERSIST}";
    rows[1].DriveLetter = "d:";
    MSFTVolumeInfo byPath;
    byPath.Path = "\\\\?\\Volume{ABC}";
    // The result points into rows, so the vector must stay alive and unresized while it is used.
    // The paths match although they differ in case and in the trailing backslash.
    EXPECT_EQ(matchEncryptableVolume(byPath, rows), &rows[0]);

    MSFTVolumeInfo byPersistent;
    byPersistent.Path = "\\\\?\\volume{persist}\\";
    // The DeviceID of this row is another path, so the match comes through PersistentVolumeID.
    EXPECT_EQ(matchEncryptableVolume(byPersistent, rows), &rows[1]);

    MSFTVolumeInfo byLetter;
    byLetter.DriveLetter = 'd';
    // Without a path the letter decides. The code 'd' and the text "d:" meet after both are
    // normalized.
    EXPECT_EQ(matchEncryptableVolume(byLetter, rows), &rows[1]);

    MSFTVolumeInfo nothing;
    // A volume with neither path nor letter must match no row, or it would take on the status of a
    // stranger.
    EXPECT_EQ(matchEncryptableVolume(nothing, rows), nullptr);

    // Lower case with exactly one closing backslash, whether the input had none, one or two. This
    // form serves comparison; volume control drops the backslash instead.
    EXPECT_EQ(normalizeVolumePath(" \\\\?\\Volume{A}\\\\ "), "\\\\?\\volume{a}\\");
    // The first form has no colon and the second has one, so the two results can't be compared
    // with each other.
    EXPECT_EQ(normalizeDriveLetterText(" d: "), "D");
    EXPECT_EQ(normalizeDriveLetter(" d: "), "D:");
    EXPECT_EQ(volumeDriveLetter(nullptr), "");
    EXPECT_EQ(volumeDriveLetter(&byLetter), "D:");
}

TEST(PartitionPrechecks, FlagsAndLetters) {
    MSFTPartitionInfo p;
    EXPECT_FALSE(partitionMovePrecheck(p));
    p.Size = 0;
    EXPECT_FALSE(partitionMovePrecheck(p));
    p.Size = 1 << 20;
    p.IsHidden = false;
    EXPECT_TRUE(partitionMovePrecheck(p));
    // Each flag is set alone on a fresh copy of a partition that passes, so a refusal can come
    // from that flag and nothing else.
    for (auto flag :
         {&MSFTPartition::IsReadOnly, &MSFTPartition::IsOffline, &MSFTPartition::IsSystem, &MSFTPartition::IsBoot,
          &MSFTPartition::IsActive, &MSFTPartition::IsHidden, &MSFTPartition::IsShadowCopy}) {
        MSFTPartitionInfo flagged = p;
        flagged.*flag = true;
        EXPECT_FALSE(partitionMovePrecheck(flagged));
    }

    // A partition that cannot be located is treated as encrypted.
    EXPECT_TRUE(partitionBitLockerBlocked(p));

    // Sources are added from weakest to strongest, and each new one takes over: the letter code,
    // the volume's text, then the partition's own text. The code is returned as it stands, "e",
    // while texts are trimmed and raised to a capital.
    EXPECT_EQ(partitionDriveLetter(p), "");
    p.DriveLetter = 'e';
    EXPECT_EQ(partitionDriveLetter(p), "e");
    p.Volume = MSFTVolumeInfo{};
    p.Volume->DriveLetterText = "f:";
    EXPECT_EQ(partitionDriveLetter(p), "F");
    p.DriveLetterText = " g ";
    EXPECT_EQ(partitionDriveLetter(p), "G");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
