// BitLocker state of volumes from the volume encryption provider
// (Win32_EncryptableVolume), matched to the storage provider's volumes by
// path or drive letter; the fail-closed "blocked" answer and the flag-based
// precheck that guard moves and deletes. Nothing here changes a disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

// One Win32_EncryptableVolume row.
struct win32EncryptableVolume {
    std::optional<std::string> DeviceID;  // "\\?\Volume{GUID}\"
    std::optional<std::string> PersistentVolumeID;
    std::optional<std::string> DriveLetter;    // "C:"
    std::optional<uint32_t> ProtectionStatus;  // 0 off, 1 on, 2 unknown
    std::optional<uint32_t> ConversionStatus;  // 0 decrypted .. 5 decryption paused
};

Result<std::vector<win32EncryptableVolume>> queryEncryptableVolumes();

// The first row whose DeviceID or PersistentVolumeID equals the volume's path
// (case-insensitive, one trailing backslash ignored) or whose DriveLetter
// equals the volume's; nullptr when none does.
const win32EncryptableVolume* matchEncryptableVolume(const MSFTVolumeInfo& volume,
                                                     const std::vector<win32EncryptableVolume>& rows);

// A copy of `partitions` with BitLockerStatus, BitLockerEnabled and
// BitLockerError filled (volumes are queried where missing and attached). A
// failed volume query marks that partition "unknown"; only a provider that
// cannot be read fails the call, and the caller then marks the whole list with
// MarkPartitionsBitLockerUnknown.
Result<std::vector<MSFTPartitionInfo>> AttachPartitionBitLockerStatus(const std::vector<MSFTPartitionInfo>& partitions);

// A copy in which every real partition is "unknown" with `cause`'s text.
std::vector<MSFTPartitionInfo> MarkPartitionsBitLockerUnknown(const std::vector<MSFTPartitionInfo>& partitions,
                                                              const Error* cause);

// Protection on, or any conversion status but fully decrypted (encrypted,
// encrypting or decrypting, running or paused); or protection unknown without
// a conversion status (a locked volume), which fails closed.
Result<bool> IsPartitionBitLockerEncrypted(uint32_t diskNumber, uint32_t partitionNumber);

// Encrypted and locked: protection unknown and no usable conversion status,
// as the provider answers for a volume WinPE could not unlock. Such a volume
// cannot be resized. False without a volume or a provider row.
Result<bool> IsPartitionBitLockerLocked(uint32_t diskNumber, uint32_t partitionNumber);

// Fails closed: false only when the partition's location is known and it is
// positively not encrypted.
bool partitionBitLockerBlocked(const MSFTPartitionInfo& partition);

// True when the partition has a size and none of the read-only, offline,
// system, boot, active, hidden or shadow copy flags.
bool partitionMovePrecheck(const MSFTPartitionInfo& partition);

// The partition's drive letter without colon ("D"), or "".
std::string partitionDriveLetter(const MSFTPartitionInfo& partition);
// The volume's numeric drive letter as "D:", or "" (also for a null volume).
std::string volumeDriveLetter(const MSFTVolumeInfo* volume);

std::string normalizeVolumePath(std::string_view v);
std::string normalizeDriveLetter(std::string_view v);
std::string normalizeDriveLetterText(std::string_view letter);

}  // namespace orlix::engine
