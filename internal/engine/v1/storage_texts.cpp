/*
 * Turns the provider's numeric codes, GUIDs and byte counts into display texts and builds the
 * derived records that carry them. The make and format functions copy the provider record into the
 * base part of a derived one, then fill in the texts from it. An absent code gives an empty text,
 * while a present code with no known name shows its number. The inputs are left unchanged, apart
 * from setPartitionDisplayFields, which edits its argument in place.
 */
#include "internal/engine/v1/storage_texts.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace orlix::engine {

namespace {

// The position in each of these tables is the provider's code, so order matters and a new name may
// only go at the end. Here 7 is "USB" and 17, the last, is "NVMe".
constexpr const char* kBusTypes[] = {
    "Unknown",        "SCSI",  "ATAPI", "ATA",  "IEEE 1394", "SSA", "Fibre Channel", "USB",
    "RAID",           "iSCSI", "SAS",   "SATA", "SD",        "MMC", "Virtual",       "File Backed Virtual",
    "Storage Spaces", "NVMe",
};
constexpr const char* kPartitionStyles[] = {"Unknown", "MBR", "GPT"};
constexpr const char* kHealthStatuses[] = {"Healthy", "Scan Needed", "Spot Fix Needed", "Full Repair Needed"};
constexpr const char* kDriveTypes[] = {"Unknown", "No Root Directory", "Removable", "Fixed", "Remote",
                                       "CD-ROM",  "RAM Disk"};
constexpr const char* kDedupModes[] = {"Disabled", "GeneralPurpose", "HyperV", "Backup", "NotAvailable"};
constexpr const char* kFileSystemTypes[] = {
    "Unknown", "Other", "UFS", "HFS",  "FAT",  "FAT16",    "FAT32", "NTFS4",
    "NTFS5",   "XFS",   "AFS", "EXT2", "EXT3", "ReiserFS", "NTFS",  "ReFS",
};

// The table's text for `v`, "Unknown(N)" past its end.
template <size_t N>
std::string tableText(const char* const (&table)[N], uint64_t v) {
    // N comes from the array itself, so the check follows the table as it grows. With 18 bus
    // types, 17 is found and 18 gives "Unknown(18)".
    if (v < N) return table[v];
    return format("Unknown(%d)", v);
}

}  // namespace

std::string Normalize(std::string_view s) {
    std::string_view t = trimSpace(s);
    // Trimming came first, so a brace behind outer spaces is still found. Each end loses at most
    // one brace, and neither needs the other.
    if (t.starts_with('{')) t.remove_prefix(1);
    if (t.ends_with('}')) t.remove_suffix(1);
    return std::string(t);
}

std::string gptTypeText(const std::optional<std::string>& gptType) {
    if (!gptType || gptType->empty()) return "";
    const std::string g = Normalize(*gptType);
    if (g == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b") return "EFI";
    if (g == "e3c9e316-0b5c-4db8-817d-f92df00215ae") return "MSR";
    if (g == "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7") return "Basic Data";
    if (g == "de94bba4-06d1-4d40-a16a-bfd50179d6ac") return "Recovery";
    // A GUID outside these four gives an empty text, the same as an absent one.
    return "";
}

std::string FormatBytes(uint64_t size) {
    // Each shift by 10 multiplies by 1024, so these are binary units.
    constexpr uint64_t KB = 1024, MB = KB << 10, GB = MB << 10, TB = GB << 10;
    const double v = static_cast<double>(size);
    // Largest unit first, chosen before rounding: 1610612736 gives "1.50 GB", but 1048575 is still
    // below MB and gives "1024.00 KB".
    if (size >= TB) return format("%.2f TB", v / static_cast<double>(TB));
    if (size >= GB) return format("%.2f GB", v / static_cast<double>(GB));
    if (size >= MB) return format("%.2f MB", v / static_cast<double>(MB));
    // Below 1024 the count is exact and has no decimals, so zero is "0 B".
    if (size < KB) return format("%d B", size);
    return format("%.2f KB", v / static_cast<double>(KB));
}

std::string driveLetterText(const std::optional<uint16_t>& driveLetter) {
    if (!driveLetter || *driveLetter == 0) return "";
    std::string out;
    // A lone surrogate cannot stand for a letter; it shows as U+FFFD.
    char32_t r = *driveLetter;
    unicode::appendUtf8(out, unicode::isValidRune(r) ? r : unicode::kInvalid);
    return out;
}

std::string busTypeText(uint16_t busType) { return tableText(kBusTypes, busType); }

std::string partitionStyleText(uint16_t partitionStyle) { return tableText(kPartitionStyles, partitionStyle); }

DiskInfo makeDiskInfo(const MSFTDisk& disk) {
    DiskInfo info;
    // Assigns only the base part, so a field added to MSFTDisk is carried over without a change
    // here.
    static_cast<MSFTDisk&>(info) = disk;
    // Checked before use: an absent code leaves the text empty, while a present 0 gives "Unknown".
    if (disk.BusType) info.BusTypeText = busTypeText(*disk.BusType);
    if (disk.PartitionStyle) info.PartitionStyleText = partitionStyleText(*disk.PartitionStyle);
    return info;
}

std::string volumeHealthStatusText(const std::optional<uint16_t>& v) { return v ? tableText(kHealthStatuses, *v) : ""; }

std::string volumeDriveTypeText(const std::optional<uint32_t>& v) { return v ? tableText(kDriveTypes, *v) : ""; }

std::string volumeDedupModeText(const std::optional<uint32_t>& v) { return v ? tableText(kDedupModes, *v) : ""; }

std::string volumeFileSystemTypeText(const std::optional<uint16_t>& v) {
    if (!v) return "";
    // These two codes lie far past the table's end and must be caught before the lookup, which
    // would give "Unknown(32768)".
    if (*v == 32768) return "CSVFS_NTFS";
    if (*v == 32769) return "CSVFS_ReFS";
    return tableText(kFileSystemTypes, *v);
}

void setPartitionDisplayFields(MSFTPartitionInfo& partition) {
    // A Kind set beforehand is kept, so an entry already marked as unallocated can pass through
    // here too.
    if (partition.Kind.empty()) partition.Kind = PartitionKindPartition;
    if (partition.Size) partition.SizeText = FormatBytes(*partition.Size);
    // Offset 0 is a real position and gives "0 B"; an absent offset leaves the text as it was.
    if (partition.Offset) partition.OffsetText = FormatBytes(*partition.Offset);
}

std::vector<MSFTPartitionInfo> formatMSFTPartition(const std::vector<MSFTPartition>& partitions) {
    std::vector<MSFTPartitionInfo> out;
    out.reserve(partitions.size());
    for (const MSFTPartition& p : partitions) {
        MSFTPartitionInfo info;
        static_cast<MSFTPartition&>(info) = p;
        info.DriveLetterText = driveLetterText(p.DriveLetter);
        info.GptTypeText = gptTypeText(p.GptType);
        // Runs after the base copy because it reads Size and Offset from info. Volume, supported
        // size and BitLocker fields keep their defaults.
        setPartitionDisplayFields(info);
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<MSFTVolumeInfo> formatMSFTVolume(const std::vector<MSFTVolume>& volumes) {
    std::vector<MSFTVolumeInfo> out;
    out.reserve(volumes.size());
    for (const MSFTVolume& v : volumes) {
        MSFTVolumeInfo info;
        static_cast<MSFTVolume&>(info) = v;
        info.DriveLetterText = driveLetterText(v.DriveLetter);
        info.HealthStatusText = volumeHealthStatusText(v.HealthStatus);
        info.FileSystemTypeText = volumeFileSystemTypeText(v.FileSystemType);
        info.DriveTypeText = volumeDriveTypeText(v.DriveType);
        info.DedupModeText = volumeDedupModeText(v.DedupMode);
        // A present size of 0 still gets a text, "0 B"; only an absent one leaves it empty.
        if (v.Size) info.SizeText = FormatBytes(*v.Size);
        if (v.SizeRemaining) info.SizeRemainingText = FormatBytes(*v.SizeRemaining);
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace orlix::engine
