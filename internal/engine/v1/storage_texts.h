// Display texts for storage records and the GUID normalisation that every
// identity comparison uses. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/engine/v1/storage_records.h"

namespace orlix::engine {

// One MSFTPartitionInfo per partition, in input order, with the provider
// fields copied and the drive letter, GPT type, kind and byte texts set.
std::vector<MSFTPartitionInfo> formatMSFTPartition(const std::vector<MSFTPartition>& partitions);

// In place: an empty Kind becomes "partition"; SizeText and OffsetText are
// set from Size and Offset when those are present (left alone otherwise).
void setPartitionDisplayFields(MSFTPartitionInfo& partition);

// One MSFTVolumeInfo per volume, in input order, with the code texts set.
std::vector<MSFTVolumeInfo> formatMSFTVolume(const std::vector<MSFTVolume>& volumes);

// Trims white space, then drops one leading "{" and one trailing "}".
// Letter case is kept.
std::string Normalize(std::string_view s);

// "EFI", "MSR", "Basic Data", "Recovery" for the four known type GUIDs in
// lower case (braces optional); empty for anything else, absent or empty.
std::string gptTypeText(const std::optional<std::string>& gptType);

// Byte count with binary multiples and two decimals ("1.50 GB"); below 1024
// the exact count ("1023 B").
std::string FormatBytes(uint64_t size);

// The letter as one character (UTF-8), or empty when absent or 0.
std::string driveLetterText(const std::optional<uint16_t>& driveLetter);

// MSFT_Disk code texts; a value outside the table gives "Unknown(N)".
std::string busTypeText(uint16_t busType);
std::string partitionStyleText(uint16_t partitionStyle);
// The disk's texts as QueryAllDisks sets them: empty when the code is absent.
DiskInfo makeDiskInfo(const MSFTDisk& disk);

// MSFT_Volume code texts: empty when absent, "Unknown(N)" outside the table.
std::string volumeHealthStatusText(const std::optional<uint16_t>& v);
std::string volumeDriveTypeText(const std::optional<uint32_t>& v);
std::string volumeDedupModeText(const std::optional<uint32_t>& v);
std::string volumeFileSystemTypeText(const std::optional<uint16_t>& v);

}  // namespace orlix::engine
