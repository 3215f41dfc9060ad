// Volume and operating-system queries, and the small text helpers the
// queries share: WQL string escaping and drive letter codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/engine/v1/storage_records.h"
#include "internal/platform/wmi.h"

namespace orlix {
class JsonWriter;
}

namespace orlix::engine {

// The row of the Win32_OperatingSystem query.
struct Win32OperatingSystem {
    std::optional<std::string> SystemDrive;       // e.g. "C:"
    std::optional<std::string> WindowsDirectory;  // e.g. "C:\Windows"

    void writeJson(JsonWriter& w) const;
};

// `v` made safe inside a double-quoted WQL string: backslashes doubled and
// double quotes preceded by a backslash; nothing else changes.
std::string escapeWQLString(std::string_view v);

// The character code of the drive letter that `pathOrDrive` starts with
// (after trimming, upper-cased: "c:\windows" gives 67), or 0 when it does not
// start with a letter A-Z.
uint16_t driveLetterToUint16(std::string_view pathOrDrive);

// The WQL text of the volume association query for a partition ObjectId.
std::string volumeByPartitionQuery(std::string_view objectId);

Result<MSFTVolume> msftVolumeFromRow(const platform::WmiRow& row);

// The partition's volume; nullopt (and no error) when it has none, as an MSR
// partition. Errors of the ObjectId lookup and of the query are unchanged.
Result<std::optional<MSFTVolumeInfo>> QueryVolumeByPartition(uint32_t diskNumber, uint32_t partitionNumber);

// The first Win32_OperatingSystem row; "Win32_OperatingSystem not found"
// when there is none.
Result<Win32OperatingSystem> QuerySystemDrive();

}  // namespace orlix::engine
