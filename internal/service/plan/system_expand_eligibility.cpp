#include "internal/service/plan/system_expand_eligibility.h"

#include "internal/base/format.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/service/plan/planning_text.h"

namespace orlix::service {

using engine::MSFTPartitionInfo;

namespace {

// An absent flag counts as false, so a partition is not refused for a flag the provider left out.
bool isSet(const std::optional<bool>& flag) { return flag.value_or(false); }

// Rules 2 and 3 of the protection test: the layout's Windows partition, or
// the partition that carries the running system's drive letter.
bool isLayoutSystemPartition(const SystemDiskLayout* layout, const MSFTPartitionInfo& partition) {
    // Without a layout only the partition's own flags can protect it.
    if (layout == nullptr) return false;
    if (const MSFTPartitionInfo* system = layout->SystemPartition())
        if (sameSystemExpandPartitionIdentity(partition, *system)) return true;
    const std::string systemDrive = systemExpandNormalizeDriveLetter(layout->SystemDrive);
    // The empty test matters: a partition without a letter also normalizes to an empty string and
    // would otherwise match a layout that has no system drive.
    return !systemDrive.empty() &&
           systemDrive == systemExpandNormalizeDriveLetter(systemExpandPartitionDriveLetterValue(partition));
}

}  // namespace

bool systemExpandPartitionProtected(const SystemDiskLayout* layout, const MSFTPartitionInfo& partition) {
    if (isSet(partition.IsSystem) || isSet(partition.IsBoot) || isSet(partition.IsActive)) return true;
    return isLayoutSystemPartition(layout, partition);
}

bool systemExpandIsSystemPartition(const SystemDiskLayout* layout, const MSFTPartitionInfo& partition) {
    return isLayoutSystemPartition(layout, partition);
}

bool systemExpandPartitionIsGPTBasic(const MSFTPartitionInfo& partition) {
    const std::string& type =
        partition.GptType && !partition.GptType->empty() ? *partition.GptType : partition.GptTypeText;
    // Both sides are normalized, so "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}" equals the lower case
    // constant without braces.
    if (systemExpandNormalizeIdentity(type) == systemExpandNormalizeIdentity(basicDataPartitionType)) return true;
    const std::string text = asciiLower(trimSpace(type));
    return text == "basic" || text == "basic data";
}

bool systemExpandPartitionIsWindowsRecovery(const MSFTPartitionInfo& partition) {
    return partition.GptType &&
           systemExpandNormalizeIdentity(*partition.GptType) == systemExpandNormalizeIdentity(windowsRecoveryPartitionType);
}

bool systemExpandPartitionMovePrecheck(const MSFTPartitionInfo& partition) {
    if (!partition.Size || *partition.Size == 0) return false;
    return !isSet(partition.IsReadOnly) && !isSet(partition.IsOffline) && !isSet(partition.IsHidden) &&
           !isSet(partition.IsShadowCopy);
}

Status systemExpandEnsurePartitionCanMove(const SystemDiskLayout* layout, const MSFTPartitionInfo& partition) {
    if (engine::partitionIsUnallocated(partition))
        return fail(Error::make("unallocated space is not a movable partition"));
    if (!partition.DiskNumber || !partition.PartitionNumber || !partition.Offset || !partition.Size)
        return fail(Error::make("partition layout is incomplete"));
    if (systemExpandPartitionProtected(layout, partition)) return fail(Error::make("partition is system or protected"));
    // The recovery partition moves under the same conditions as basic data:
    // it is what stands between C: and the free space on most machines.
    if (!systemExpandPartitionIsGPTBasic(partition) && !systemExpandPartitionIsWindowsRecovery(partition))
        return fail(Error::make("partition is not GPT basic data"));
    if (!systemExpandPartitionMovePrecheck(partition))
        return fail(Error::make("partition state does not allow moving"));
    auto encrypted = engine::IsPartitionBitLockerEncrypted(*partition.DiskNumber, *partition.PartitionNumber);
    if (!encrypted) return fail(errorf("BitLocker status is unavailable: %w", encrypted.error()));
    if (*encrypted) return fail(Error::make("partition is BitLocker encrypted"));
    return ok();
}

Status systemExpandEnsureSystemPartitionCanShrinkBack(const SystemDiskLayout* layout,
                                                      const MSFTPartitionInfo& partition) {
    // A partition that is protected only by its flags, and is not the layout's Windows partition,
    // stops here.
    if (!systemExpandIsSystemPartition(layout, partition)) return fail(Error::make("partition is system or protected"));
    if (!systemExpandPartitionIsGPTBasic(partition)) return fail(Error::make("partition is not GPT basic data"));
    if (!systemExpandPartitionMovePrecheck(partition))
        return fail(Error::make("partition state does not allow shrinking"));
    auto encrypted = systemExpandPartitionBitLockerEncrypted(partition);
    if (!encrypted) return fail(errorf("BitLocker status is unavailable: %w", encrypted.error()));
    if (*encrypted) return fail(Error::make("partition is BitLocker encrypted"));
    return ok();
}

Status systemExpandEnsurePartitionCanResize(const MSFTPartitionInfo& partition) {
    if (!partition.DiskNumber || !partition.PartitionNumber) return ok();
    auto locked = engine::IsPartitionBitLockerLocked(*partition.DiskNumber, *partition.PartitionNumber);
    if (!locked || !*locked) return ok();
    const std::string letter = systemExpandNormalizeDriveLetter(systemExpandPartitionDriveLetterValue(partition));
    const std::string name = letter.empty() ? format("partition %d", *partition.PartitionNumber)
                                            : format("partition %d (%s:)", *partition.PartitionNumber, letter);
    return fail(errorf("%s is encrypted with BitLocker and locked in WinPE, where its size cannot change; suspend "
                       "BitLocker on it in Windows (manage-bde -protectors -disable %s) before restarting into "
                       "this task",
                       name, letter.empty() ? std::string("<drive>") : letter + ":"));
}

Result<bool> systemExpandPartitionBitLockerEncrypted(const MSFTPartitionInfo& partition) {
    if (partition.BitLockerEnabled) return *partition.BitLockerEnabled;
    if (partition.DiskNumber && partition.PartitionNumber)
        return engine::IsPartitionBitLockerEncrypted(*partition.DiskNumber, *partition.PartitionNumber);
    return fail(Error::make("partition location is incomplete"));
}

Result<uint64_t> systemExpandSourceMaxReleasableBytes(const SystemDiskLayout* layout, SourceMovement movement,
                                                      const MSFTPartitionInfo& partition) {
    // Only a protected partition that merely has to shrink takes the Windows route. With MustMove
    // it falls through to the move check, which refuses it as protected; an unprotected partition
    // must pass the move check even for ShrinkOnly.
    if (movement == SourceMovement::ShrinkOnly && systemExpandPartitionProtected(layout, partition)) {
        if (auto can = systemExpandEnsureSystemPartitionCanShrinkBack(layout, partition); !can)
            return fail(errorf("selected source partition cannot shrink from the back: %w", can.error()));
    } else if (auto can = systemExpandEnsurePartitionCanMove(layout, partition); !can) {
        return fail(errorf("selected source partition is not movable: %w", can.error()));
    }
    if (!partition.Size) return fail(Error::make("selected source partition size is empty"));

    engine::PartitionSupportedSize supported;
    // A supported range already in the record saves the provider query, and the disk and partition
    // numbers are needed only when it is absent.
    if (partition.SupportedSize) {
        supported = *partition.SupportedSize;
    } else {
        if (!partition.DiskNumber || !partition.PartitionNumber)
            return fail(Error::make("selected source partition location is incomplete"));
        auto queried = engine::QueryPartitionSupportedSizeByOle(*partition.DiskNumber, *partition.PartitionNumber);
        if (!queried) return fail(errorf("query selected source partition supported size: %w", queried.error()));
        supported = *queried;
    }
    // Comparing first keeps the unsigned subtraction from wrapping, and makes a successful result
    // always above 0. A size of 100 GiB with a minimum of 60 GiB gives 40 GiB; a minimum equal to
    // the size is an error.
    if (supported.SizeMin < *partition.Size) return *partition.Size - supported.SizeMin;
    return fail(Error::make("selected source partition has no releasable space"));
}

}  // namespace orlix::service
