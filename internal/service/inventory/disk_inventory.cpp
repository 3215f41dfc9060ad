/*
 * Reads disks, partitions and the system drive letter, then assembles them into one response. The
 * partition list passes through two stages that each return an enriched copy, first volumes and
 * then BitLocker state, before buildAllDisksResponse groups it by disk, completes each layout and
 * turns every extent into a capacity entry with its buttons. Disk, partition and volume failures
 * end the run, while the other two reads have fallbacks. The system drive letter travels as a
 * one-element list and is normalized again at each level, so the build functions can also be
 * called on their own.
 */
#include "internal/service/inventory/disk_inventory.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/service/plan/system_expand_layout.h"

namespace orlix::service {

namespace {

// Only the first value counts. An empty list gives an empty letter, which partitionIsSystemDrive
// takes as having nothing to compare.
std::string firstSystemDrive(const std::vector<std::string>& values) {
    return values.empty() ? std::string() : systemExpandNormalizeDriveLetter(values.front());
}

}  // namespace

Result<AllDisksResponse> GetAllDisksWithPartitions() {
    std::vector<engine::DiskInfo> disks = TRY(engine::QueryAllDisks());
    std::vector<engine::MSFTPartitionInfo> partitions = TRY(engine::queryPartitionList(""));
    partitions = TRY(attachPartitionVolumes(partitions));
    partitions = attachPartitionBitLockerStatus(partitions);
    auto systemDrive = queryCurrentSystemDriveLetter();
    // A failed query is passed on as an empty letter rather than an error. Partitions flagged
    // system, boot or active are still recognized without it.
    return buildAllDisksResponse(disks, partitions, {systemDrive ? *systemDrive : std::string()});
}

Result<std::vector<engine::MSFTPartitionInfo>> attachPartitionVolumes(
    const std::vector<engine::MSFTPartitionInfo>& partitions) {
    std::vector<engine::MSFTPartitionInfo> out = partitions;
    for (engine::MSFTPartitionInfo& p : out) {
        // A volume is looked up by disk and partition number, so an extent lacking either is left
        // as it came. This test also makes the dereferences below valid.
        if (engine::partitionIsUnallocated(p) || !p.DiskNumber || !p.PartitionNumber) continue;
        auto volume = engine::QueryVolumeByPartition(*p.DiskNumber, *p.PartitionNumber);
        // One failed lookup discards the whole copy, including volumes already attached. The
        // caller's list is untouched, and the message names the pair of numbers that failed.
        if (!volume) {
            return fail(errorf("query volume by partition failed: diskNumber=%d, partitionNumber=%d: %w", *p.DiskNumber,
                               *p.PartitionNumber, volume.error()));
        }
        p.Volume = std::move(*volume);
    }
    return out;
}

std::vector<engine::MSFTPartitionInfo> attachPartitionBitLockerStatus(
    const std::vector<engine::MSFTPartitionInfo>& partitions) {
    auto attached = engine::AttachPartitionBitLockerStatus(partitions);
    // The fallback starts again from the caller's list, so nothing from a half-finished attach
    // reaches the result. The error goes along by pointer and is only borrowed for the call.
    if (!attached) return engine::MarkPartitionsBitLockerUnknown(partitions, &attached.error());
    return std::move(*attached);
}

Result<std::string> queryCurrentSystemDriveLetter() {
    auto os = engine::QuerySystemDrive();
    if (!os) return fail(errorf("query system drive: %w", os.error()));
    // A missing value and a blank one are treated alike: both fall through to the Windows
    // directory.
    if (os->SystemDrive && !trimSpace(*os->SystemDrive).empty())
        return systemExpandNormalizeDriveLetter(*os->SystemDrive);
    if (os->WindowsDirectory && !trimSpace(*os->WindowsDirectory).empty()) {
        // A directory such as "C:\Windows" would match no drive letter as a
        // whole; its leading letter is the system drive.
        const std::string_view dir = trimSpace(*os->WindowsDirectory);
        // For "C:\Windows" the letter is nonzero and the character at index 1 is a colon, so the
        // result is "C". The size test must come before dir[1], because indexing a string_view is
        // not bounds-checked.
        if (const uint16_t letter = engine::driveLetterToUint16(dir); letter != 0 && dir.size() >= 2 && dir[1] == ':') {
            return std::string(1, static_cast<char>(letter));
        }
        // Text that does not start with a letter and a colon is normalized as a whole instead.
        return systemExpandNormalizeDriveLetter(dir);
    }
    return fail(Error::make("system drive is empty"));
}

AllDisksResponse buildAllDisksResponse(const std::vector<engine::DiskInfo>& disks,
                                       const std::vector<engine::MSFTPartitionInfo>& partitions,
                                       const std::vector<std::string>& systemDriveValues) {
    std::vector<engine::DiskInfo> sorted = disks;
    // A disk without a number sorts as the largest uint32_t, which puts it last: numbers 2, none,
    // 0 come out as 0, 2, none. The stable sort keeps disks with equal keys in the order they were
    // given.
    static constexpr uint32_t unnumbered = std::numeric_limits<uint32_t>::max();
    std::stable_sort(sorted.begin(), sorted.end(), [](const engine::DiskInfo& a, const engine::DiskInfo& b) {
        return a.Number.value_or(unnumbered) < b.Number.value_or(unnumbered);
    });
    const std::string systemDrive = firstSystemDrive(systemDriveValues);

    // Partitions keep their given order within a group. One without a disk number joins no group,
    // and a group whose number matches no listed disk is never read, so neither appears in the
    // response.
    std::map<uint32_t, std::vector<engine::MSFTPartitionInfo>> byDisk;
    for (const engine::MSFTPartitionInfo& p : partitions)
        if (p.DiskNumber) byDisk[*p.DiskNumber].push_back(p);

    AllDisksResponse response;
    response.Disks.reserve(sorted.size());
    for (const engine::DiskInfo& disk : sorted) {
        DiskWithPartitions entry;
        entry.Disk = disk;
        if (disk.Number) {
            // Stands in for a disk that has no group, so a numbered disk without partitions still
            // goes through completion. Being a const lvalue of the same vector type, it lets the
            // conditional below refer to the group without copying it.
            static const std::vector<engine::MSFTPartitionInfo> none;
            auto group = byDisk.find(*disk.Number);
            for (const engine::MSFTPartitionInfo& p :
                 completeDiskPartitions(disk, group == byDisk.end() ? none : group->second)) {
                entry.Partitions.push_back(buildPartitionCapacityInfo(p, {systemDrive}));
            }
        }
        response.Disks.push_back(std::move(entry));
    }
    return response;
}

std::vector<engine::MSFTPartitionInfo> completeDiskPartitions(
    const engine::DiskInfo& disk, const std::vector<engine::MSFTPartitionInfo>& partitions) {
    // The engine takes the disk by pointer; here it is the address of a reference and so is never
    // null.
    return engine::CompletePartitions(&disk, partitions);
}

// Volume figures win over partition figures. With a partition of 100 GiB whose volume reports a
// size of 99 GiB and 40 GiB remaining, the total is 99, the free size 40 and the used size 59.
// Without a volume, only the total can be filled, and the used and free sizes stay 0 with empty
// texts.
PartitionCapacityInfo buildPartitionCapacityInfo(const engine::MSFTPartitionInfo& partition,
                                                 const std::vector<std::string>& systemDriveValues) {
    const std::string systemDrive = firstSystemDrive(systemDriveValues);
    PartitionCapacityInfo info;
    // Assigning through the base reference copies just the inherited partition fields and leaves
    // the capacity fields at their defaults.
    static_cast<engine::MSFTPartitionInfo&>(info) = partition;
    info.OperationButtons = partitionOperationButtons(partition, systemDrive);
    if (partition.Size) {
        info.TotalSize = *partition.Size;
        info.TotalSizeText = engine::FormatBytes(info.TotalSize);
    }
    if (partition.Volume) {
        const engine::MSFTVolumeInfo& v = *partition.Volume;
        info.FileSystem = partitionFileSystemText(partition.Volume);
        if (v.Size) {
            info.TotalSize = *v.Size;
            info.TotalSizeText = engine::FormatBytes(info.TotalSize);
        }
        if (v.SizeRemaining) {
            info.FreeSize = *v.SizeRemaining;
            info.FreeSizeText = engine::FormatBytes(info.FreeSize);
        }
        // The sizes are unsigned, so subtracting a free size larger than the total would wrap to a
        // huge number. In that case the used size stays 0 and its text empty.
        if (info.TotalSize >= info.FreeSize) {
            info.UsedSize = info.TotalSize - info.FreeSize;
            info.UsedSizeText = engine::FormatBytes(info.UsedSize);
        }
    }
    return info;
}

std::vector<std::string> partitionOperationButtons(const engine::MSFTPartitionInfo& partition,
                                                   std::string_view systemDrive) {
    if (engine::partitionIsUnallocated(partition)) return {"create_partition", "merge_partition", "detail"};
    const std::string type = asciiUpper(trimSpace(partition.GptTypeText));
    // This test has to precede the system drive test: an EFI partition flagged IsSystem would
    // match that one too and be offered resizing and merging.
    if (type == "EFI" || type == "MSR" || type == "RECOVERY") return {"detail"};
    // Tested before Basic Data, which the system partition usually is as well. The shorter list
    // leaves out formatting, deleting, hiding and changing the drive letter.
    if (partitionIsSystemDrive(partition, systemDrive)) {
        return {"resize_format", "merge_partition", "split_partition", "change_volume_label", "view", "detail"};
    }
    if (equalFoldAscii(trimSpace(partition.GptTypeText), "Basic Data")) {
        // Either flag alone makes the partition count as hidden, and a missing flag counts as not
        // set. The result picks which one of the two opposite buttons is offered.
        const bool hidden = partition.IsHidden.value_or(false) || partition.NoDefaultDriveLetter.value_or(false);
        return {"resize_format",
                "format",
                "delete_partition",
                "merge_partition",
                "split_partition",
                "change_volume_label",
                "change_drive_letter",
                hidden ? "show_partition" : "hide_partition",
                "view",
                "detail"};
    }
    return {"detail"};
}

bool partitionIsSystemDrive(const engine::MSFTPartitionInfo& partition, std::string_view systemDrive) {
    // Any one flag settles the answer before letters are compared, so this works with an empty
    // `systemDrive` too.
    if (partition.IsSystem.value_or(false) || partition.IsBoot.value_or(false) || partition.IsActive.value_or(false))
        return true;
    const std::string want = systemExpandNormalizeDriveLetter(systemDrive);
    // Without this exit, a partition whose own letter normalizes to empty would equal the empty
    // wanted letter and pass for the system drive.
    if (want.empty()) return false;
    return want == systemExpandNormalizeDriveLetter(systemExpandPartitionDriveLetterValue(partition));
}

std::string partitionFileSystemText(const std::optional<engine::MSFTVolumeInfo>& volume) {
    if (!volume) return "";
    // A name made only of blanks counts as missing, so the type text is used instead of an empty
    // result.
    if (volume->FileSystem && !trimSpace(*volume->FileSystem).empty())
        return std::string(trimSpace(*volume->FileSystem));
    return std::string(trimSpace(volume->FileSystemTypeText));
}

}  // namespace orlix::service
