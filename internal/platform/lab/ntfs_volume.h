// An NTFS file system in a host file (a partition's bytes, see
// partition_copy.h), made, changed and checked by the ntfs-3g tools, so the
// lab's real file systems are judged by code we did not write. Paths inside
// the volume are given in Windows form ("Users\Public\notes.txt").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::lab {

struct NtfsFormat {
    uint32_t sectorSize = 512;
    uint64_t partitionOffset = 0;  // bytes; recorded as the hidden sectors
    uint32_t clusterSize = 4096;
    std::string label;
};

// mkntfs (quick) over the whole file.
Status formatNtfs(const std::string& volumeFile, const NtfsFormat& format);

// Copies the host file `source` to `windowsPath`, making missing folders.
Status writeNtfsFile(const std::string& volumeFile, const std::string& source, std::string_view windowsPath);

struct NtfsSizes {
    uint64_t volumeSize = 0;   // "Current volume size"
    uint64_t smallestSize = 0; // "You might resize at": the least partition size that holds it
};
// `ntfsresize --info`; fails when the volume is inconsistent or marked for
// a check.
Result<NtfsSizes> ntfsSizes(const std::string& volumeFile);

// Resizes the file system to fill `newSize` bytes (the file must be at least
// that long), then clears the flag ntfsresize leaves asking for a check
// (ntfsfix -d): the provider resizes a mounted volume online, which leaves
// it clean.
Status resizeNtfs(const std::string& volumeFile, uint64_t newSize);

// `ntfsresize --check`: the tool's own consistency check.
Status checkNtfs(const std::string& volumeFile);

// Every file and folder below the root as `ntfsls -R` lists them, in Windows
// form, folders ending in a backslash, sorted.
Result<std::vector<std::string>> listNtfs(const std::string& volumeFile);

// The bytes of one file, read by ntfscat.
Result<std::string> readNtfsFile(const std::string& volumeFile, std::string_view windowsPath);

// True when the bytes start like an NTFS boot sector.
bool looksLikeNtfs(std::string_view bootSector);

}  // namespace orlix::lab
