// Whether the program runs inside WinPE, and which partition holds Windows.
// Inside WinPE the running system is the RAM drive X:, so "the Windows
// partition" is the installed Windows seen offline under whatever letter WinPE
// gave it, recognised by its SYSTEM registry hive. Everything is asked afresh
// on every call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

inline constexpr std::string_view winPECurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE";
inline constexpr std::string_view winPEMiniNTKey = "SYSTEM\\CurrentControlSet\\Control\\MiniNT";
inline constexpr std::string_view offlineWindowsHivePath = "Windows\\System32\\Config\\SYSTEM";

// The environment values the WinPE check reads; empty when not set.
struct winPEEnvironment {
    std::string SystemDrive;  // %SystemDrive%
    std::string SystemRoot;   // %SystemRoot%
    std::string WinDir;       // %WINDIR%
};

winPEEnvironment defaultWinPEEnvironment();

// The probes detectWinPEStatus asks; an empty function does not vote.
using WinPEKeyProbe = std::function<Result<bool>()>;
using WinPESystemDriveQuery = std::function<Result<Win32OperatingSystem>()>;

// True inside WinPE. Never fails: a probe that fails just does not vote.
Result<bool> IsRunningInWinPE();

// The decision in order: the WinPE CurrentVersion key, the MiniNT key, the
// operating-system row, the environment.
Result<bool> detectWinPEStatus(const WinPEKeyProbe& currentVersionKeyExists, const WinPEKeyProbe& miniNTKeyExists,
                               const WinPESystemDriveQuery& querySystemDrive, const winPEEnvironment& env);

Result<bool> winPERegistryKeyExists(std::string_view path);
Result<bool> defaultWinPECurrentVersionKeyExists();
Result<bool> defaultWinPEMiniNTKeyExists();

// In WinPE (true) or not (false) when the row decides; nullopt when it does
// not (no row, or neither field names a drive).
std::optional<bool> winPEOperatingSystemWinPEStatus(const Win32OperatingSystem* system);

bool winPEEnvironmentLooksLikePE(const winPEEnvironment& env);

// The upper-case volume name of a path ("C:" for "c:\windows").
std::string normalizeWinPEDrive(std::string_view path);

// The partition that holds Windows: the provider's boot partition, else the
// system drive's partition, or inside WinPE (system drive X:) the offline
// Windows partition.
Result<MSFTPartitionInfo> QueryBootPartition();

// "offline Windows partition not found": no partition holds an installed
// Windows. Recognised by identity through QueryBootPartition's wrapping.
extern const Error errOfflineWindowsPartitionNotFound;

// The only partition with a drive letter other than X: that holds
// Windows\System32\Config\SYSTEM as a file. errOfflineWindowsPartitionNotFound,
// or "multiple offline Windows partitions found: %s" listing the letters
// ("D:, F:").
Result<MSFTPartitionInfo> queryOfflineWindowsPartition(const std::vector<MSFTPartitionInfo>& partitions);

}  // namespace orlix::engine
