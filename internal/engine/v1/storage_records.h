// Disk, partition and volume records as the storage management provider
// reports them, plus the derived records that add display texts and planning
// fields. Every provider field is optional: absent means the provider gave a
// null for the property of the same name.
//
// The JSON forms are part of the result diagnostics, the journal and the disk
// inventory, so key names, order and the null/left-out rules are fixed. A
// derived record writes its base record's keys first, at the same level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orlix {
class JsonWriter;
class JsonValue;
class JsonObjectReader;
}  // namespace orlix

namespace orlix::engine {

// One MSFT_Disk instance.
struct MSFTDisk {
    std::optional<std::string> Path;
    std::optional<std::string> Location;
    std::optional<std::string> FriendlyName;
    std::optional<std::string> UniqueId;
    std::optional<uint16_t> UniqueIdFormat;
    std::optional<uint32_t> Number;
    std::optional<std::string> SerialNumber;
    std::optional<std::string> FirmwareVersion;
    std::optional<std::string> Manufacturer;
    std::optional<std::string> Model;
    std::optional<uint64_t> Size;
    std::optional<uint64_t> AllocatedSize;
    std::optional<uint32_t> LogicalSectorSize;
    std::optional<uint32_t> PhysicalSectorSize;
    std::optional<uint64_t> LargestFreeExtent;
    std::optional<uint32_t> NumberOfPartitions;
    std::optional<uint16_t> ProvisioningType;
    std::optional<uint16_t> OperationalStatus;
    std::optional<uint16_t> HealthStatus;
    std::optional<uint16_t> BusType;
    std::optional<uint16_t> PartitionStyle;
    std::optional<uint32_t> Signature;
    std::optional<std::string> Guid;
    std::optional<bool> IsOffline;
    std::optional<uint16_t> OfflineReason;
    std::optional<bool> IsReadOnly;
    std::optional<bool> IsSystem;
    std::optional<bool> IsClustered;
    std::optional<bool> IsBoot;
    std::optional<bool> BootFromDisk;

    bool operator==(const MSFTDisk&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<MSFTDisk> readJson(const JsonValue& v);
    // The keys of this record without the enclosing braces, for records that
    // extend it.
    void writeJsonFields(JsonWriter& w) const;
    Status readJsonFields(const JsonObjectReader& r);
};

// A disk with its display texts, as QueryAllDisks returns it.
struct DiskInfo : MSFTDisk {
    std::string BusTypeText;         // busTypeText(BusType); empty when absent
    std::string PartitionStyleText;  // partitionStyleText(PartitionStyle); empty when absent

    bool operator==(const DiskInfo&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<DiskInfo> readJson(const JsonValue& v);
};

// One MSFT_Volume instance.
struct MSFTVolume {
    std::optional<uint16_t> DriveLetter;  // UTF-16 character code, 0 for none
    std::optional<std::string> Path;      // \\?\Volume{...}\ form
    std::optional<uint16_t> HealthStatus;
    std::optional<uint16_t> OperationalStatus;
    std::optional<std::string> FileSystem;
    std::optional<std::string> FileSystemLabel;
    std::optional<uint16_t> FileSystemType;
    std::optional<uint64_t> Size;
    std::optional<uint64_t> SizeRemaining;
    std::optional<uint32_t> DriveType;
    std::optional<uint32_t> DedupMode;
    std::optional<uint32_t> AllocationUnitSize;

    bool operator==(const MSFTVolume&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<MSFTVolume> readJson(const JsonValue& v);
    void writeJsonFields(JsonWriter& w) const;
    Status readJsonFields(const JsonObjectReader& r);
};

// A volume with its display texts; each text is empty when its source field
// is absent.
struct MSFTVolumeInfo : MSFTVolume {
    std::string DriveLetterText;  // the letter alone, no colon
    std::string HealthStatusText;
    std::string FileSystemTypeText;
    std::string DriveTypeText;
    std::string DedupModeText;
    std::string SizeText;
    std::string SizeRemainingText;

    bool operator==(const MSFTVolumeInfo&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<MSFTVolumeInfo> readJson(const JsonValue& v);
};

// Output of MSFT_Partition.GetSupportedSize. JSON keys equal the field names.
struct PartitionSupportedSize {
    uint64_t SizeMin = 0;
    uint64_t SizeMax = 0;
    uint32_t ReturnCode = 0;
    std::string ExtendedStatus;

    bool operator==(const PartitionSupportedSize&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<PartitionSupportedSize> readJson(const JsonValue& v);
};

// One MSFT_Partition instance. Every key is left out of JSON when absent.
struct MSFTPartition {
    std::optional<uint32_t> DiskNumber;
    std::optional<uint32_t> PartitionNumber;
    std::optional<uint16_t> DriveLetter;  // UTF-16 character code, 0 for none
    std::vector<std::string> AccessPaths;
    std::optional<uint16_t> OperationalStatus;
    std::optional<uint16_t> TransitionState;
    std::optional<uint64_t> Size;
    std::optional<uint16_t> MbrType;
    std::optional<std::string> GptType;  // a GUID, usually in braces
    std::optional<std::string> Guid;     // the partition's unique GUID
    std::optional<bool> IsReadOnly;
    std::optional<bool> IsOffline;
    std::optional<bool> IsSystem;
    std::optional<bool> IsBoot;
    std::optional<bool> IsActive;
    std::optional<bool> IsHidden;
    std::optional<bool> IsShadowCopy;
    std::optional<bool> NoDefaultDriveLetter;
    std::optional<uint64_t> Offset;  // bytes from the disk start

    bool operator==(const MSFTPartition&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<MSFTPartition> readJson(const JsonValue& v);
    void writeJsonFields(JsonWriter& w) const;
    Status readJsonFields(const JsonObjectReader& r);
};

inline constexpr const char* PartitionKindPartition = "partition";
inline constexpr const char* PartitionKindUnallocated = "unallocated";

// A partition (or, with IsUnallocated, a free extent) with its display texts
// and what other parts attach to it.
struct MSFTPartitionInfo : MSFTPartition {
    std::string Kind;  // "partition" or "unallocated"
    bool IsUnallocated = false;
    std::string DriveLetterText;  // the letter alone, no colon
    std::string GptTypeText;
    std::string SizeText;
    std::string OffsetText;
    std::optional<MSFTVolumeInfo> Volume;
    bool Allow = false;            // never set here; written as false
    bool CanReleaseSpace = false;  // never set here; written as false
    std::optional<PartitionSupportedSize> SupportedSize;
    std::string BitLockerStatus;
    std::optional<bool> BitLockerEnabled;
    std::string BitLockerError;

    bool operator==(const MSFTPartitionInfo&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<MSFTPartitionInfo> readJson(const JsonValue& v);
    // Every key of the record, base keys first, without the enclosing braces.
    void writeInfoJsonFields(JsonWriter& w) const;
};

}  // namespace orlix::engine
