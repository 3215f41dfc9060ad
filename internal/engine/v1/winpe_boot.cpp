#include "internal/engine/v1/winpe_boot.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

// The same drive in two forms: this text is compared with normalised volume names, the number
// below with the result of driveLetterToUint16.
constexpr std::string_view winPEDrive = "X:";
constexpr uint16_t winPEDriveLetter = 'X';

// A probe that is absent or fails does not vote.
bool probeSaysYes(const WinPEKeyProbe& probe) {
    // Calling an empty std::function throws, so it is tested first.
    if (!probe) return false;
    auto answer = probe();
    return answer && *answer;
}

}  // namespace

winPEEnvironment defaultWinPEEnvironment() {
    auto& system = platform::platform().system();
    // An unset variable becomes an empty text, which names no drive and so cannot match X:.
    return winPEEnvironment{
        .SystemDrive = system.environment("SystemDrive").value_or(""),
        .SystemRoot = system.environment("SystemRoot").value_or(""),
        .WinDir = system.environment("WINDIR").value_or(""),
    };
}

std::string normalizeWinPEDrive(std::string_view path) {
    std::string volume = asciiUpper(winpath::volumeName(trimSpace(path)));
    // When volumeName finds nothing, a colon in second place still marks a drive, and the first
    // two characters are taken as its name.
    if (volume.empty() && path.size() >= 2 && path[1] == ':') return asciiUpper(path.substr(0, 2));
    return volume;
}

Result<bool> winPERegistryKeyExists(std::string_view path) {
    // The seam answers whether the key can be opened for reading; a key that
    // cannot be opened counts as absent, which is how any failure votes here.
    return platform::platform().system().registryKeyExists(path);
}

Result<bool> defaultWinPECurrentVersionKeyExists() { return winPERegistryKeyExists(winPECurrentVersionKey); }
Result<bool> defaultWinPEMiniNTKeyExists() { return winPERegistryKeyExists(winPEMiniNTKey); }

std::optional<bool> winPEOperatingSystemWinPEStatus(const Win32OperatingSystem* system) {
    if (system == nullptr) return std::nullopt;
    const std::string systemDrive = system->SystemDrive ? normalizeWinPEDrive(*system->SystemDrive) : "";
    const std::string windowsDirectory = system->WindowsDirectory ? normalizeWinPEDrive(*system->WindowsDirectory) : "";
    // One field on X: is enough, whatever the other says: SystemDrive "C:" with WindowsDirectory
    // "X:\Windows" gives true. Both tests must therefore come before the false answer below.
    if (system->SystemDrive && systemDrive == winPEDrive) return true;
    if (system->WindowsDirectory && windowsDirectory == winPEDrive) return true;
    // No field is on X: at this point, so a single named drive settles the answer as false.
    if (!systemDrive.empty() || !windowsDirectory.empty()) return false;
    return std::nullopt;
}

bool winPEEnvironmentLooksLikePE(const winPEEnvironment& env) {
    return normalizeWinPEDrive(env.SystemDrive) == winPEDrive || normalizeWinPEDrive(env.SystemRoot) == winPEDrive ||
           normalizeWinPEDrive(env.WinDir) == winPEDrive;
}

Result<bool> detectWinPEStatus(const WinPEKeyProbe& currentVersionKeyExists, const WinPEKeyProbe& miniNTKeyExists,
                               const WinPESystemDriveQuery& querySystemDrive, const winPEEnvironment& env) {
    // Only a yes from the registry ends the search; a missing key passes the question on.
    if (probeSaysYes(currentVersionKeyExists)) return true;
    if (probeSaysYes(miniNTKeyExists)) return true;
    if (querySystemDrive) {
        if (auto system = querySystemDrive(); system) {
            // This tests whether the row decided, not what it decided. A false answer also returns
            // here, and only nullopt lets the environment speak.
            if (auto decided = winPEOperatingSystemWinPEStatus(&*system)) return *decided;
        }
    }
    return winPEEnvironmentLooksLikePE(env);
}

Result<bool> IsRunningInWinPE() {
    // The environment is read before detection starts, because it is an argument, even when a
    // registry key then decides.
    return detectWinPEStatus(defaultWinPECurrentVersionKeyExists, defaultWinPEMiniNTKeyExists, QuerySystemDrive,
                             defaultWinPEEnvironment());
}

const Error errOfflineWindowsPartitionNotFound = Error::make("offline Windows partition not found");

Result<MSFTPartitionInfo> queryOfflineWindowsPartition(const std::vector<MSFTPartitionInfo>& partitions) {
    auto& files = platform::platform().files();
    std::vector<const MSFTPartitionInfo*> matches;
    std::vector<std::string> letters;
    for (const auto& p : partitions) {
        if (!p.DriveLetter || *p.DriveLetter == 0) continue;
        const std::string letter = asciiUpper(trimSpace(driveLetterText(p.DriveLetter)));
        if (letter.empty() || letter == "X") continue;
        // One volume seen through two entries (a GPT that names a partition
        // GUID twice) is one candidate: a letter names one volume.
        if (std::find(letters.begin(), letters.end(), letter + ":") != letters.end()) continue;
        auto info = files.stat(letter + ":\\" + std::string(offlineWindowsHivePath));
        if (!info || info->kind == platform::FileKind::Directory ||
            info->kind == platform::FileKind::SymlinkToDirectory)
            continue;
        matches.push_back(&p);
        letters.push_back(letter + ":");
    }
    if (matches.empty()) return fail(errOfflineWindowsPartitionNotFound);
    if (matches.size() > 1) {
        std::string list;
        for (size_t i = 0; i < letters.size(); ++i) list += (i ? ", " : "") + letters[i];
        return fail(errorf("multiple offline Windows partitions found: %s", list));
    }
    return *matches.front();
}

Result<MSFTPartitionInfo> QueryBootPartition() {
    // The list is kept because the WinPE branch below searches it again. A failed query ends the
    // call here, before the fallback.
    auto partitions = TRY(queryPartitionList(""));
    // The first flagged partition wins, and an absent flag counts as not boot.
    for (const auto& p : partitions)
        if (p.IsBoot.value_or(false)) return p;

    const Win32OperatingSystem system = TRY(QuerySystemDrive());
    std::string drive;
    if (system.SystemDrive)
        drive = *system.SystemDrive;
    else if (system.WindowsDirectory)
        drive = *system.WindowsDirectory;
    else
        return fail(Error::make("fallback solution: Both values are empty"));

    const uint16_t letter = driveLetterToUint16(drive);
    if (letter == winPEDriveLetter) {
        auto offline = queryOfflineWindowsPartition(partitions);
        if (!offline) return fail(errorf("query offline Windows partition from WinPE failed: %w", offline.error()));
        return offline;
    }
    return QueryPartitionByDriveLetter(letter);
}

}  // namespace orlix::engine
