/*
 * Finds the volume that sits on a partition, and the system drive of the running Windows. The
 * volume lookup takes two queries in a row: the partition's ObjectId is fetched first, then
 * escaped into an ASSOCIATORS OF query that follows the partition-to-volume association. The
 * operating system query is separate and uses the cimv2 namespace instead of the storage one.
 * Small text helpers for WQL strings and drive letters sit alongside.
 */
#include "internal/engine/v1/msft_volume.h"

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/provider_bound.h"
#include "internal/engine/v1/storage_texts.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

void Win32OperatingSystem::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldIfPresent("systemDrive", SystemDrive);
    w.fieldIfPresent("windowsDirectory", WindowsDirectory);
    w.endObject();
}

// Backslash and double quote are the two characters escaped, because the result goes between
// double quotes, where a bare quote would end the string early. For example a\b becomes a\\b.
// Single quotes pass through unchanged.
std::string escapeWQLString(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// Looks at the first non-blank character alone: " c:\" gives 67, a path starting with a backslash
// gives 0, but "data" gives 68, as no colon is required. The 0 is the value
// QueryPartitionByDriveLetter rejects.
uint16_t driveLetterToUint16(std::string_view pathOrDrive) {
    const std::string_view trimmed = trimSpace(pathOrDrive);
    if (trimmed.empty()) return 0;
    char c = trimmed.front();
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? static_cast<uint16_t>(c) : 0;
}

std::string volumeByPartitionQuery(std::string_view objectId) {
    return "\nASSOCIATORS OF {MSFT_Partition.ObjectId=\"" + escapeWQLString(objectId) +
           "\"}\nWHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume\n";
}

Result<MSFTVolume> msftVolumeFromRow(const platform::WmiRow& row) {
    MSFTVolume v;
    WmiRowReader r(row, "MSFT_Volume");
    r.read("DriveLetter", v.DriveLetter);
    r.read("Path", v.Path);
    r.read("HealthStatus", v.HealthStatus);
    r.read("OperationalStatus", v.OperationalStatus);
    r.read("FileSystem", v.FileSystem);
    r.read("FileSystemLabel", v.FileSystemLabel);
    r.read("FileSystemType", v.FileSystemType);
    r.read("Size", v.Size);
    r.read("SizeRemaining", v.SizeRemaining);
    r.read("DriveType", v.DriveType);
    r.read("DedupMode", v.DedupMode);
    r.read("AllocationUnitSize", v.AllocationUnitSize);
    TRY(r.status());
    return v;
}

Result<std::optional<MSFTVolumeInfo>> QueryVolumeByPartition(uint32_t diskNumber, uint32_t partitionNumber) {
    // A missing partition or ObjectId is an error here, unlike a missing volume below.
    const std::string objectId = TRY(queryPartitionObjectID(diskNumber, partitionNumber));
    auto rows = TRY(boundedWmiQuery(storageWmiNamespace, volumeByPartitionQuery(objectId)));
    // A partition without a volume is a normal answer: success holding an empty optional, which
    // callers must test before use.
    if (rows.empty()) return std::optional<MSFTVolumeInfo>();
    std::vector<MSFTVolume> volumes;
    volumes.reserve(rows.size());
    for (const auto& row : rows) volumes.push_back(TRY(msftVolumeFromRow(row)));
    // The first volume is returned, and front() has an element because rows was not empty. Every
    // row was still converted, so a bad later row fails the call.
    return std::optional<MSFTVolumeInfo>(formatMSFTVolume(volumes).front());
}

Result<Win32OperatingSystem> QuerySystemDrive() {
    auto rows =
        TRY(boundedWmiQuery(cimv2WmiNamespace, "\nSELECT SystemDrive, WindowsDirectory\nFROM Win32_OperatingSystem\n"));
    // An empty answer is turned into an error here, which also keeps rows.front() below valid.
    if (rows.empty()) return fail(Error::make("Win32_OperatingSystem not found"));
    Win32OperatingSystem os;
    WmiRowReader r(rows.front(), "Win32_OperatingSystem");
    r.read("SystemDrive", os.SystemDrive);
    r.read("WindowsDirectory", os.WindowsDirectory);
    TRY(r.status());
    return os;
}

}  // namespace orlix::engine
