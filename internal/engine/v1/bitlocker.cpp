#include "internal/engine/v1/bitlocker.h"

#include "internal/base/text.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/provider_bound.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// Gives null for a code it does not know, which lets bitLockerStatusOf fall back to the protection
// status.
const char* conversionStatusText(uint32_t status) {
    switch (status) {
        case 0: return "fully_decrypted";
        case 1: return "fully_encrypted";
        case 2: return "encryption_running";
        case 3: return "decryption_running";
        case 4: return "encryption_paused";
        case 5: return "decryption_paused";
    }
    return nullptr;
}

const char* protectionStatusText(uint32_t status) {
    switch (status) {
        case 0: return "protection_off";
        case 1: return "protection_on";
        case 2: return "protection_unknown";
    }
    return nullptr;
}

// The conversion status comes first whenever its code is known: conversion 1 with protection 0
// shows "fully_encrypted". Conversion 9 with protection 1 falls through to "protection_on".
std::string bitLockerStatusOf(const win32EncryptableVolume& row) {
    if (row.ConversionStatus)
        if (const char* text = conversionStatusText(*row.ConversionStatus)) return text;
    if (row.ProtectionStatus)
        if (const char* text = protectionStatusText(*row.ProtectionStatus)) return text;
    return "unknown";
}

bool bitLockerEnabledOf(const win32EncryptableVolume& row) {
    // Codes 1 to 5 all count as enabled, paused and running decryption included; only a missing or
    // unknown code leaves the decision to the protection status.
    if (row.ConversionStatus && *row.ConversionStatus <= 5) return *row.ConversionStatus != 0;
    return row.ProtectionStatus.value_or(0) == 1;
}

}  // namespace

// Drops one trailing backslash and lowers ASCII letters, so the same volume path compares equal
// with or without its final separator.
std::string normalizeVolumePath(std::string_view v) {
    std::string_view s = trimSpace(v);
    if (s.ends_with('\\')) s.remove_suffix(1);
    return asciiLower(s);
}

// Keeps a colon, so " c: " gives "C:"; normalizeDriveLetterText gives "C" for the same input.
std::string normalizeDriveLetter(std::string_view v) { return asciiUpper(trimSpace(v)); }

std::string normalizeDriveLetterText(std::string_view letter) {
    std::string_view s = trimSpace(letter);
    if (s.ends_with(':')) s.remove_suffix(1);
    return asciiUpper(s);
}

// Adds the colon because matchEncryptableVolume compares the result with a row's DriveLetter, from
// which no colon is removed. A missing volume, a missing letter or a zero letter gives "".
std::string volumeDriveLetter(const MSFTVolumeInfo* volume) {
    if (volume == nullptr || !volume->DriveLetter || *volume->DriveLetter == 0) return "";
    return asciiUpper(driveLetterText(volume->DriveLetter)) + ":";
}

Result<std::vector<win32EncryptableVolume>> queryEncryptableVolumes() {
    auto rows =
        TRY(boundedWmiQuery(volumeEncryptionWmiNamespace,
                            "SELECT DeviceID, PersistentVolumeID, DriveLetter, ProtectionStatus, ConversionStatus "
                            "FROM Win32_EncryptableVolume"));
    std::vector<win32EncryptableVolume> volumes;
    volumes.reserve(rows.size());
    for (const auto& row : rows) {
        win32EncryptableVolume v;
        WmiRowReader r(row, "Win32_EncryptableVolume");
        r.read("DeviceID", v.DeviceID);
        r.read("PersistentVolumeID", v.PersistentVolumeID);
        r.read("DriveLetter", v.DriveLetter);
        r.read("ProtectionStatus", v.ProtectionStatus);
        r.read("ConversionStatus", v.ConversionStatus);
        // One row that cannot be read fails the whole query, so callers never work from a partial
        // list.
        TRY(r.status());
        volumes.push_back(std::move(v));
    }
    return volumes;
}

// The result points into `rows` and is valid only as long as that vector lives unchanged. Null
// means no row matched. The first row that matches by any of the three tests wins, even if a later
// row would match by path.
const win32EncryptableVolume* matchEncryptableVolume(const MSFTVolumeInfo& volume,
                                                     const std::vector<win32EncryptableVolume>& rows) {
    const std::string path = normalizeVolumePath(volume.Path.value_or(""));
    const std::string driveLetter = normalizeDriveLetter(volumeDriveLetter(&volume));
    for (const auto& row : rows) {
        // An empty path is not compared, since it would equal the "" that stands for a row's
        // missing DeviceID.
        if (!path.empty() && path == normalizeVolumePath(row.DeviceID.value_or(""))) return &row;
        if (!path.empty() && path == normalizeVolumePath(row.PersistentVolumeID.value_or(""))) return &row;
        if (!driveLetter.empty() && driveLetter == normalizeDriveLetter(row.DriveLetter.value_or(""))) return &row;
    }
    return nullptr;
}

Result<std::vector<MSFTPartitionInfo>> AttachPartitionBitLockerStatus(
    const std::vector<MSFTPartitionInfo>& partitions) {
    std::vector<MSFTPartitionInfo> result = partitions;
    // Queried once for all partitions; a failure here returns an error before any partition is
    // marked.
    auto rows = TRY(queryEncryptableVolumes());
    for (auto& p : result) {
        if (partitionIsUnallocated(p)) continue;
        if (!p.Volume && p.DiskNumber && p.PartitionNumber) {
            auto volume = QueryVolumeByPartition(*p.DiskNumber, *p.PartitionNumber);
            // A failed lookup marks just this partition and keeps its error text, and the others
            // still get their status. BitLockerEnabled stays as it came in.
            if (!volume) {
                p.BitLockerStatus = "unknown";
                p.BitLockerError = volume.error().text();
                continue;
            }
            p.Volume = std::move(*volume);
        }
        // Reached without a volume when the lookup found none, or when the disk or partition
        // number is missing and no lookup was made.
        if (!p.Volume) {
            p.BitLockerStatus = "not_detected";
            p.BitLockerEnabled = false;
            continue;
        }
        const win32EncryptableVolume* row = matchEncryptableVolume(*p.Volume, rows);
        if (row == nullptr) {
            p.BitLockerStatus = "not_detected";
            p.BitLockerEnabled = false;
            continue;
        }
        p.BitLockerEnabled = bitLockerEnabledOf(*row);
        p.BitLockerStatus = bitLockerStatusOf(*row);
    }
    return result;
}

// Works on a copy without any query. A null cause leaves an empty error text, and BitLockerEnabled
// is not touched.
std::vector<MSFTPartitionInfo> MarkPartitionsBitLockerUnknown(const std::vector<MSFTPartitionInfo>& partitions,
                                                              const Error* cause) {
    std::vector<MSFTPartitionInfo> result = partitions;
    for (auto& p : result) {
        if (partitionIsUnallocated(p)) continue;
        p.BitLockerStatus = "unknown";
        p.BitLockerError = cause ? cause->text() : "";
    }
    return result;
}

namespace {

// The provider's row for the partition's volume; nothing when the partition
// has no volume or no row names it.
Result<std::optional<win32EncryptableVolume>> partitionEncryptableVolume(uint32_t diskNumber,
                                                                         uint32_t partitionNumber) {
    auto volume = TRY(QueryVolumeByPartition(diskNumber, partitionNumber));
    if (!volume) return std::nullopt;
    auto rows = TRY(queryEncryptableVolumes());
    const win32EncryptableVolume* row = matchEncryptableVolume(*volume, rows);
    if (row == nullptr) return std::nullopt;
    return *row;
}

// Protection that cannot be determined and no conversion status to go by:
// how the provider answers for an encrypted volume WinPE was given no key for.
bool rowLooksLocked(const win32EncryptableVolume& row) {
    return row.ProtectionStatus == 2u && (!row.ConversionStatus || *row.ConversionStatus > 5);
}

}  // namespace

Result<bool> IsPartitionBitLockerEncrypted(uint32_t diskNumber, uint32_t partitionNumber) {
    const std::optional<win32EncryptableVolume> row = TRY(partitionEncryptableVolume(diskNumber, partitionNumber));
    if (!row) return false;
    if (row->ProtectionStatus == 1u) return true;
    // A locked volume is not known to be decrypted, so it counts as
    // encrypted; the status shown stays "protection_unknown".
    if (rowLooksLocked(*row)) return true;
    if (!row->ConversionStatus || *row->ConversionStatus > 5) return false;
    // Decrypting, running or paused, still holds ciphertext wherever the
    // conversion has not reached: moving, shrinking or deleting it is as
    // unsafe as for a fully encrypted volume.
    const uint32_t conversion = *row->ConversionStatus;
    return conversion != 0;
}

Result<bool> IsPartitionBitLockerLocked(uint32_t diskNumber, uint32_t partitionNumber) {
    const std::optional<win32EncryptableVolume> row = TRY(partitionEncryptableVolume(diskNumber, partitionNumber));
    return row && rowLooksLocked(*row);
}

// Refuses when in doubt: missing numbers or a failed query block the partition just as encryption
// does. Each call runs the queries again.
bool partitionBitLockerBlocked(const MSFTPartitionInfo& partition) {
    if (!partition.DiskNumber || !partition.PartitionNumber) return true;
    auto encrypted = IsPartitionBitLockerEncrypted(*partition.DiskNumber, *partition.PartitionNumber);
    return !encrypted || *encrypted;
}

// A missing size counts as zero and fails the check, while a missing flag counts as not set and
// passes. BitLocker is not looked at here; partitionBitLockerBlocked covers that.
bool partitionMovePrecheck(const MSFTPartitionInfo& partition) {
    if (partition.Size.value_or(0) == 0) return false;
    for (const auto& flag : {partition.IsReadOnly, partition.IsOffline, partition.IsSystem, partition.IsBoot,
                             partition.IsActive, partition.IsHidden, partition.IsShadowCopy})
        if (flag.value_or(false)) return false;
    return true;
}

// Tries the partition's own text, then its volume's text, then the numeric letter, and gives ""
// when none is set. The two texts are returned in upper case without a colon.
std::string partitionDriveLetter(const MSFTPartitionInfo& partition) {
    if (auto letter = normalizeDriveLetterText(partition.DriveLetterText); !letter.empty()) return letter;
    if (partition.Volume)
        if (auto letter = normalizeDriveLetterText(partition.Volume->DriveLetterText); !letter.empty()) return letter;
    if (partition.DriveLetter && *partition.DriveLetter != 0) return driveLetterText(partition.DriveLetter);
    return "";
}

}  // namespace orlix::engine
