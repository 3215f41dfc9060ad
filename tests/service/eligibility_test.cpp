// Eligibility rules that are decided from the records alone (the live
// encryption and supported-size reads are exercised on labs elsewhere).
#include <gtest/gtest.h>

#include "internal/service/plan/system_expand_eligibility.h"
#include "tests/service/planning_fixtures.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using engine::MSFTPartitionInfo;
using namespace orlix::service::testing;

// Two adjoining partitions on disk 0: 1 + 100 MiB ends where the second starts, at 101 MiB. Index
// 1 makes partition number 2 the Windows one. Its letter is W while SystemDrive is the caller's
// choice, so matching by numbers and by drive letter can be tested apart.
SystemDiskLayout layoutWithSystem(std::string systemDrive) {
    SystemDiskLayout layout;
    layout.SystemDrive = std::move(systemDrive);
    layout.Partitions = {part(0, 1, MiB, 100 * MiB), part(0, 2, 101 * MiB, 10 * GiB, "{c0}", "W")};
    layout.SystemPartitionIndex = 1;
    return layout;
}

// Three independent grounds protect a partition: the active flag, the disk and partition number of
// the Windows partition, and the system drive's letter. The letter "c" matches "C:", so case and
// colon don't count.
TEST(Eligibility, ProtectionRules) {
    const SystemDiskLayout layout = layoutWithSystem("C:");
    MSFTPartitionInfo active = part(3, 9, MiB, MiB);
    active.IsActive = true;
    EXPECT_TRUE(systemExpandPartitionProtected(nullptr, active));            // any disk, no letter
    EXPECT_TRUE(systemExpandPartitionProtected(&layout, part(0, 2, 0, 0)));  // the Windows partition by numbers
    EXPECT_TRUE(systemExpandPartitionProtected(&layout, part(0, 5, MiB, MiB, "", "c")));  // the system drive
    // Protected is the wider notion. The active partition on disk 3 is protected, yet it is not
    // the Windows partition.
    EXPECT_FALSE(systemExpandIsSystemPartition(&layout, active));
    EXPECT_FALSE(systemExpandPartitionProtected(&layout, part(0, 5, MiB, MiB, "", "D")));

    // A blank system drive and a partition without a letter both come down to nothing. They must
    // not count as equal, or every partition without a letter would be protected.
    const SystemDiskLayout blankDrive = layoutWithSystem(" ");
    MSFTPartitionInfo noLetter = part(0, 5, MiB, MiB);
    EXPECT_FALSE(systemExpandPartitionProtected(&blankDrive, noLetter));
    EXPECT_FALSE(systemExpandIsSystemPartition(nullptr, part(0, 2, 0, 0)));
}

TEST(Eligibility, BasicDataType) {
    MSFTPartitionInfo p = part(0, 1, MiB, MiB);
    p.GptType = "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}";
    EXPECT_TRUE(systemExpandPartitionIsGPTBasic(p));
    p.GptType.reset();
    p.GptTypeText = "Basic Data";
    EXPECT_TRUE(systemExpandPartitionIsGPTBasic(p));
    p.GptTypeText = " basic ";
    EXPECT_TRUE(systemExpandPartitionIsGPTBasic(p));
    p.GptTypeText = "Recovery";
    EXPECT_FALSE(systemExpandPartitionIsGPTBasic(p));
    p.GptType = "{de94bba4-06d1-4d40-a16a-bfd50179d6ac}";
    p.GptTypeText = "Basic Data";  // the type GUID decides when present
    EXPECT_FALSE(systemExpandPartitionIsGPTBasic(p));
    EXPECT_TRUE(systemExpandPartitionIsWindowsRecovery(p));
    p.GptType.reset();
    p.GptTypeText = "Recovery";
    EXPECT_FALSE(systemExpandPartitionIsWindowsRecovery(p));
}

TEST(Eligibility, MoveRefusalsBeforeTheEncryptionRead) {
    const SystemDiskLayout layout = layoutWithSystem("X:");
    MSFTPartitionInfo hidden = part(0, 5, MiB, MiB);
    hidden.IsHidden = true;
    MSFTPartitionInfo efi = part(0, 5, MiB, MiB);
    efi.GptType = "{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}";
    MSFTPartitionInfo textOnlyRecovery = part(0, 5, MiB, MiB);
    textOnlyRecovery.GptType.reset();
    textOnlyRecovery.GptTypeText = "Recovery";  // a display text does not say whose recovery
    MSFTPartitionInfo hiddenRecovery = part(0, 5, MiB, MiB);
    hiddenRecovery.GptType = "{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}";
    hiddenRecovery.IsHidden = true;
    MSFTPartitionInfo incomplete = part(0, 5, MiB, MiB);
    incomplete.Offset.reset();
    struct Case {
        MSFTPartitionInfo partition;
        std::string message;
    } cases[] = {{freeSpace(0, MiB, MiB), "unallocated space is not a movable partition"},
                 {incomplete, "partition layout is incomplete"},
                 {part(0, 2, 101 * MiB, 10 * GiB), "partition is system or protected"},
                 {efi, "partition is not GPT basic data"},
                 {textOnlyRecovery, "partition is not GPT basic data"},
                 {hidden, "partition state does not allow moving"},
                 // The Windows recovery type passes the type rule, not the others.
                 {hiddenRecovery, "partition state does not allow moving"}};
    for (const Case& c : cases) {
        auto can = systemExpandEnsurePartitionCanMove(&layout, c.partition);
        ASSERT_FALSE(can) << c.message;
        EXPECT_EQ(can.error().text(), c.message);
    }
}

TEST(Eligibility, WindowsPartitionMayOnlyShrinkFromTheBack) {
    const SystemDiskLayout layout = layoutWithSystem("X:");
    // A copy, so the edits below leave the layout alone. It still matches the layout's Windows
    // partition by disk and partition number.
    MSFTPartitionInfo windows = layout.Partitions[1];
    windows.BitLockerEnabled = false;  // filled as inventory lists do; no live read needed
    windows.SupportedSize = engine::PartitionSupportedSize{4 * GiB, 10 * GiB, 0, ""};
    // The partition holds 10 GiB and can shrink to 4 GiB, so 6 GiB can be released. ShrinkOnly
    // admits the Windows partition, while MustMove refuses it as protected.
    EXPECT_EQ(*systemExpandSourceMaxReleasableBytes(&layout, SourceMovement::ShrinkOnly, windows), 6 * GiB);
    EXPECT_EQ(systemExpandSourceMaxReleasableBytes(&layout, SourceMovement::MustMove, windows).error().text(),
              "selected source partition is not movable: partition is system or protected");

    // The minimum now equals the size, so 10 - 10 leaves nothing. That is reported as an error and
    // not as a result of 0.
    windows.SupportedSize->SizeMin = 10 * GiB;
    EXPECT_EQ(systemExpandSourceMaxReleasableBytes(&layout, SourceMovement::ShrinkOnly, windows).error().text(),
              "selected source partition has no releasable space");

    // SizeMin is still 10 GiB, so both refusals apply. The encryption message must win over the
    // one about space.
    windows.BitLockerEnabled = true;
    EXPECT_EQ(systemExpandSourceMaxReleasableBytes(&layout, SourceMovement::ShrinkOnly, windows).error().text(),
              "selected source partition cannot shrink from the back: partition is BitLocker encrypted");

    // Another protected partition (flagged boot) is not the Windows partition.
    MSFTPartitionInfo boot = part(0, 1, MiB, 100 * MiB);
    boot.IsBoot = true;
    EXPECT_EQ(systemExpandSourceMaxReleasableBytes(&layout, SourceMovement::ShrinkOnly, boot).error().text(),
              "selected source partition cannot shrink from the back: partition is system or protected");

    // Copied with encryption marked as on, then cleared, so the answer can't come from the record.
    // Without a partition number there is nothing to look up, and that must be an error rather
    // than "not encrypted".
    MSFTPartitionInfo noLocation = windows;
    noLocation.BitLockerEnabled.reset();
    noLocation.PartitionNumber.reset();
    EXPECT_EQ(systemExpandPartitionBitLockerEncrypted(noLocation).error().text(), "partition location is incomplete");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
