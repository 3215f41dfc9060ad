/*
 * Reads a disk and its partitions from the live system and assembles them into one layout, with
 * the Windows partition marked by index. Queries by disk number or by recorded partition first
 * resolve to a disk record and then share the same builder, which attaches volumes, adds the free
 * extents and only then looks for Windows. A failed query at any stage fails the whole layout, so
 * callers do not get a partial one. The text helpers bring letters and identifiers to one form, on
 * which the comparisons here and in the plan rules depend.
 */
#include "internal/service/plan/system_expand_layout.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/winpe_boot.h"
#include "internal/service/plan/operation_validation.h"
#include "internal/service/plan/planning_text.h"
#include "internal/service/plan/runtime_partition_identity.h"

namespace orlix::service {

using engine::DiskInfo;
using engine::MSFTPartitionInfo;

const MSFTPartitionInfo* SystemDiskLayout::SystemPartition() const {
    // The index is checked on each call because Partitions is public and may have shrunk since it
    // was set. Reordering or inserting entries needs a new index, as this test cannot notice that
    // the position now holds another partition.
    if (!SystemPartitionIndex || *SystemPartitionIndex >= Partitions.size()) return nullptr;
    return &Partitions[*SystemPartitionIndex];
}

MSFTPartitionInfo* SystemDiskLayout::SystemPartition() {
    if (!SystemPartitionIndex || *SystemPartitionIndex >= Partitions.size()) return nullptr;
    return &Partitions[*SystemPartitionIndex];
}

void SystemDiskLayout::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.field("systemDrive", SystemDrive);
    w.key("disk");
    if (Disk)
        w.value(*Disk);
    else
        w.null();
    w.key("systemPartition");
    if (const MSFTPartitionInfo* system = SystemPartition())
        w.value(*system);
    else
        w.null();
    w.field("partitions", Partitions);
    w.endObject();
}

uint32_t systemExpandDiskSectorSize(const DiskInfo& disk) {
    // Logical 512 with physical 4096 gives 4096. When both are absent the result is 0, which
    // callers must refuse before aligning to it.
    return std::max(disk.LogicalSectorSize.value_or(0), disk.PhysicalSectorSize.value_or(0));
}

std::string systemExpandNormalizeDriveLetter(std::string_view value) {
    std::string_view v = trimSpace(value);
    // Trimming comes first so that the colon in " d: " is the last character; the result is "D".
    // Longer text is not rejected, only upper-cased, so a caller that needs a real letter must
    // check the length.
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    return asciiUpper(v);
}

std::string systemExpandNormalizeIdentity(std::string_view value) { return asciiLower(engine::Normalize(value)); }

bool sameSystemExpandPartitionIdentity(const MSFTPartitionInfo& left, const MSFTPartitionInfo& right) {
    // Differing numbers do not settle the matter: a partition that was renumbered can still match
    // through its GUID, offset and size below.
    if (left.DiskNumber && left.PartitionNumber && right.DiskNumber && right.PartitionNumber &&
        *left.DiskNumber == *right.DiskNumber && *left.PartitionNumber == *right.PartitionNumber)
        return true;
    // All three values must be present on both sides. If one is missing, the two count as
    // different partitions.
    if (left.Guid && left.Offset && left.Size && right.Guid && right.Offset && right.Size)
        return systemExpandNormalizeIdentity(*left.Guid) == systemExpandNormalizeIdentity(*right.Guid) &&
               *left.Offset == *right.Offset && *left.Size == *right.Size;
    return false;
}

namespace {

// A UTF-16 drive letter code as text; letters are ASCII in practice, and any
// other code is written as its UTF-8 form without case change.
std::string driveLetterCodeUpper(uint16_t code) {
    if (code < 0x80) return asciiUpper(std::string(1, static_cast<char>(code)));
    return engine::driveLetterText(code);
}

}  // namespace

std::string systemExpandPartitionDriveLetterValue(const MSFTPartitionInfo& partition) {
    // Text letters win over the numeric code, which is the last resort and means no letter when it
    // is 0.
    if (std::string letter = systemExpandNormalizeDriveLetter(partition.DriveLetterText); !letter.empty())
        return letter + ":";
    if (partition.Volume)
        if (std::string letter = systemExpandNormalizeDriveLetter(partition.Volume->DriveLetterText); !letter.empty())
            return letter + ":";
    if (partition.DriveLetter && *partition.DriveLetter != 0) return driveLetterCodeUpper(*partition.DriveLetter) + ":";
    return "";
}

std::string systemExpandDiskIDValue(const DiskInfo* disk) {
    if (disk == nullptr) return "";
    if (disk->Guid && !isBlank(*disk->Guid)) return *disk->Guid;
    if (disk->UniqueId && !isBlank(*disk->UniqueId)) return *disk->UniqueId;
    return "";
}

std::string operationPartitionVolumePath(const MSFTPartitionInfo& partition) {
    // The first usable path wins. The order differs from the drive letter helper: the volume's
    // path and letter come before the partition's own letter, then the first access path that is
    // not blank, and the numeric letter last.
    if (partition.Volume) {
        if (partition.Volume->Path && !isBlank(*partition.Volume->Path))
            return std::string(trimSpace(*partition.Volume->Path));
        if (std::string letter = systemExpandNormalizeDriveLetter(partition.Volume->DriveLetterText); !letter.empty())
            return letter + ":";
    }
    if (std::string letter = systemExpandNormalizeDriveLetter(partition.DriveLetterText); !letter.empty())
        return letter + ":";
    for (const std::string& accessPath : partition.AccessPaths)
        if (!isBlank(accessPath)) return std::string(trimSpace(accessPath));
    if (partition.DriveLetter && *partition.DriveLetter != 0) return driveLetterCodeUpper(*partition.DriveLetter) + ":";
    return "";
}

std::string operationPartitionRootPath(const MSFTPartitionInfo& partition) {
    std::string path = operationPartitionVolumePath(partition);
    if (path.empty()) return "";
    // Slashes are turned first so that the test for a trailing backslash below sees the final
    // form.
    std::replace(path.begin(), path.end(), '/', '\\');
    // "d:" normalizes to the single letter "D" and becomes "D:\". "D:\" normalizes to three
    // characters, so it skips this branch and is kept as it is.
    if (std::string letter = systemExpandNormalizeDriveLetter(path); letter.size() == 1) return letter + ":\\";
    if (path.back() != '\\') path += '\\';
    return path;
}

Result<MSFTPartitionInfo> operationPartitionWithVolume(const MSFTPartitionInfo& partition) {
    if (!partition.DiskNumber) return fail(Error::make("partition disk number is empty"));
    if (!partition.PartitionNumber) return fail(Error::make("partition number is empty"));
    auto volume = engine::QueryVolumeByPartition(*partition.DiskNumber, *partition.PartitionNumber);
    if (!volume) return fail(errorf("query partition volume: %w", volume.error()));
    // The volume is replaced in a copy; the caller's record keeps the one it had.
    MSFTPartitionInfo copy = partition;
    copy.Volume = std::move(*volume);
    return copy;
}

std::string systemExpandSnapshotRole(const systemExpandPartitionSnapshot& snapshot) {
    std::string_view role = trimSpace(snapshot.Role);
    return role.empty() ? std::string("target") : std::string(role);
}

Result<DiskInfo> systemExpandQueryDiskByNumber(uint32_t diskNumber) {
    auto disks = TRY(engine::QueryAllDisks());
    for (DiskInfo& disk : disks)
        if (disk.Number && *disk.Number == diskNumber) return std::move(disk);
    return fail(errorf("target disk not found: diskNumber=%d", diskNumber));
}

Result<SystemDiskLayout> querySystemExpandTargetDiskLayout(uint32_t diskNumber) {
    DiskInfo disk = TRY(systemExpandQueryDiskByNumber(diskNumber));
    return querySystemExpandTargetDiskLayoutForDisk(&disk);
}

Result<SystemDiskLayout> querySystemExpandTargetDiskLayoutForDisk(const DiskInfo* disk) {
    if (disk == nullptr || !disk->Number) return fail(Error::make("target disk number is empty"));
    auto partitions = TRY(engine::QueryPartitionsByDiskNumber(*disk->Number));
    for (MSFTPartitionInfo& partition : partitions) {
        // An entry without numbers cannot be asked for its volume, but it stays in the list.
        if (!partition.DiskNumber || !partition.PartitionNumber) continue;
        auto volume = engine::QueryVolumeByPartition(*partition.DiskNumber, *partition.PartitionNumber);
        if (!volume)
            return fail(errorf("query volume by partition failed: diskNumber=%d, partitionNumber=%d: %w",
                               *partition.DiskNumber, *partition.PartitionNumber, volume.error()));
        partition.Volume = std::move(*volume);
    }

    SystemDiskLayout layout;
    // The layout holds its own copy of the disk, so it outlives the caller's record, such as the
    // local match in the snapshot query.
    layout.Disk = std::make_shared<const DiskInfo>(*disk);
    // This has to come before the search for Windows below, because the index refers to positions
    // in the completed list.
    layout.Partitions = engine::CompletePartitions(layout.Disk.get(), partitions);

    auto system = engine::QuerySystemDrive();
    if (!system) return fail(errorf("query system drive: %w", system.error()));
    if (!system->SystemDrive || isBlank(*system->SystemDrive)) return fail(Error::make("system drive is empty"));
    layout.SystemDrive = *system->SystemDrive;

    // Windows is looked up even when the target is a data disk, since only its disk number tells
    // whether a missing match is normal.
    auto windows = engine::QueryBootPartition();
    if (!windows) return fail(errorf("query system partition: %w", windows.error()));
    if (!windows->DiskNumber || !windows->PartitionNumber)
        return fail(Error::make("system partition identity is incomplete"));

    for (size_t i = 0; i < layout.Partitions.size(); ++i) {
        // A free extent can share the Windows partition's offset and size on
        // paper; it is never that partition.
        if (engine::partitionIsUnallocated(layout.Partitions[i])) continue;
        if (sameSystemExpandPartitionIdentity(layout.Partitions[i], *windows)) {
            layout.SystemPartitionIndex = i;
            return layout;
        }
    }
    // Windows on another disk is normal and leaves the index empty. On this disk a missing match
    // is an error, because the protection rules would otherwise not recognize the Windows
    // partition by identity.
    if (*windows->DiskNumber != *disk->Number) return layout;
    return fail(Error::make("system partition not found in target disk layout"));
}

Result<SystemDiskLayout> querySystemExpandTargetDiskLayoutByPartitionSnapshot(
    const systemExpandPartitionSnapshot& snapshot) {
    const std::string role = systemExpandSnapshotRole(snapshot);
    // The recorded fields are validated before the search, so an incomplete record fails with a
    // message that names its role.
    TRY(validateNamedPartitionOperationStableFields(role, snapshot.Partition));
    engine::runtimePartitionMatch live = TRY(locateSystemExpandRuntimePartition(snapshot.Partition));
    // The layout is built from the disk found now, not from the disk number in the record, which
    // may have changed.
    return querySystemExpandTargetDiskLayoutForDisk(&live.disk);
}

}  // namespace orlix::service
