// lab.json in memory: the machine, the disks' descriptive properties, the
// volumes keyed by partition GUID, recorded content hashes, faults and
// options. The format is described in docs/lab.md. GUIDs are kept
// normalised (lower case, no braces) so lookups are plain comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/volume_start.h"

namespace orlix::lab {

struct DiskConfig {
    std::string image;  // relative to the lab folder
    uint32_t logicalSectorSize = 512;
    uint32_t physicalSectorSize = 4096;
    std::string friendlyName = "ORLIX LAB DISK";
    std::string model = "LAB DISK";
    std::string manufacturer = "ORLIX";
    std::string serialNumber;
    std::string firmwareVersion = "1.0";
    std::string location;
    uint16_t busType = 17;
    bool isBoot = false;
    bool isSystem = false;
    bool isReadOnly = false;
    bool isOffline = false;
};

// Forced values of MSFT_Partition flags for one partition.
struct PartitionOverride {
    std::string guid;
    std::optional<bool> isSystem, isBoot, isHidden, isReadOnly, isOffline, isShadowCopy, isActive, noDefaultDriveLetter;
};

// What the volume encryption provider answers for a volume. `locked`: a
// volume WinPE could not unlock, which the provider reports with protection
// status 2 and no conversion status, whatever the two values say (they stand
// for the volume once unlocked).
struct BitLockerConfig {
    std::optional<uint32_t> protectionStatus = 0;
    std::optional<uint32_t> conversionStatus = 0;
    bool locked = false;
};

// The GPT range a partition had when a raw disk write of the machine landed
// in it: the volume is RAW while its entry still has this range.
struct RawWrite {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool operator==(const RawWrite&) const = default;
};

struct VolumeConfig {
    std::string partitionGuid;
    std::string guid;
    std::string driveLetter;  // one upper-case letter or empty
    std::string fileSystem = "NTFS";
    std::string label;
    uint64_t usedBytes = 0;
    uint32_t allocationUnitSize = 4096;
    std::string folder;  // relative to the lab folder
    bool busy = false;
    std::optional<BitLockerConfig> bitLocker = BitLockerConfig{};
    VolumeStart start = VolumeStart::Unchecked;
    std::optional<RawWrite> rawWrite;
};

// A recorded hash, or a real file system to check. Without `fileSystem`:
// the SHA-256 of raw bytes at `offset`. With it ("ntfs" or "fat"): the
// partition holds that file system, checked by its own tools; `path` then
// names a file inside it (Windows form) whose bytes hash to `sha256`, and
// an empty `path` stands for the file system as a whole.
struct ContentRecord {
    std::string partitionGuid;
    uint64_t offset = 0;  // from the partition's start
    uint64_t length = 0;
    std::string sha256;
    std::string fileSystem;
    std::string path;
};

struct FaultConfig {
    std::string kind;
    std::optional<uint32_t> disk;
    std::optional<uint64_t> offset;
    // deviceRead, deviceWrite: the bytes from `offset` that fail (1 when
    // absent), and how many of the calls it matches fail before it clears
    // (every one when absent).
    std::optional<uint64_t> length;
    std::optional<uint64_t> times;
    std::optional<uint64_t> afterWrites;
    std::string method;
    std::string partitionGuid;
    std::string volume;
    std::string className;
    std::string error;  // method faults: fail the call with this text
    // query faults: the provider's code to answer ("0x80041002"), one of
    // wbemFailure's; Generic failure when empty.
    std::string hresult;
    std::optional<uint32_t> returnValue;
    std::string extendedStatus;
    std::string message;
    std::string path;  // file faults: the Windows path ends with this text (any case)
    // powerLoss: the 1-based counted write at which power fails, "dropUnflushed",
    // "dropRandom" or "dropSectors", and the seed of the random choice.
    std::optional<uint64_t> atWrite;
    std::string mode;
    std::optional<uint64_t> seed;
    // staleLayout: how many provider queries after a disk's refresh still
    // answer the layout from before the disk was written.
    std::optional<uint64_t> queries;
    // stall: how long the call hangs (an hour when absent).
    std::optional<uint64_t> milliseconds;
};

struct OperatingSystemRow {
    std::optional<std::string> systemDrive;
    std::optional<std::string> windowsDirectory;
};

struct NetworkConfig {
    int status = 200;
    std::string body;
    std::string error;
};

struct MachineConfig {
    std::vector<std::string> registryKeys;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<OperatingSystemRow> operatingSystem;
    std::string ramDrive = "x";
    std::string localAppData;
    std::string tempFolder;
    std::string workingFolder;
    std::string executablePath;
    std::vector<std::pair<std::string, std::string>> powerTools;  // file name → behaviour
    std::string exitWindows = "succeed";
    NetworkConfig network;
    // The SMBIOS UUID that Win32_ComputerSystemProduct reports; empty gives a null UUID.
    std::string deviceId;
    // Every provider call bound (query, method, Resize) in milliseconds instead
    // of the real machine's, so a stalled provider can be shown quickly.
    std::optional<uint64_t> providerBoundMs;
    std::optional<uint64_t> diskRetryPauseMs;
};

enum class ValueStyle { Wmi, Typed, Text, Signed };

struct LabConfig {
    int version = 1;
    MachineConfig machine;
    std::vector<DiskConfig> disks;
    std::vector<PartitionOverride> partitions;
    std::vector<VolumeConfig> volumes;
    std::vector<ContentRecord> contents;
    std::vector<FaultConfig> faults;
    ValueStyle valueStyle = ValueStyle::Wmi;
    // A raw disk write into a mounted volume needs that volume locked.
    bool rawWritesNeedLock = true;

    const VolumeConfig* volumeOfPartition(std::string_view guid) const;
    const PartitionOverride* overrideOf(std::string_view guid) const;
};

inline constexpr std::string_view kLabFile = "lab.json";

Result<LabConfig> readLabConfig(std::string_view json);
Result<LabConfig> loadLabConfig(const std::string& dir);
std::string labConfigJson(const LabConfig& config);
Status saveLabConfig(const LabConfig& config, const std::string& dir);

std::string_view valueStyleName(ValueStyle s);

}  // namespace orlix::lab
