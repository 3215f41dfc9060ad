// Partition contents a lab is made with, and their hashes: deterministic
// pattern regions inside a volume's used bytes, a FAT file system made by
// mkfs.vfat and filled by mtools, or an NTFS file system made by mkntfs and
// filled by the ntfs-3g tools. Region hashes are SHA-256 of bytes taken
// relative to the partition's start, so they follow a moved partition; file
// systems also get one record per file, read back through the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_config.h"
#include "internal/platform/lab/recipe.h"

namespace orlix::lab {

// `length` deterministic bytes for a seed text, starting at `offset` of the
// seed's endless stream.
std::string patternBytes(std::string_view seed, uint64_t offset, uint64_t length);

// Writes a 64 KiB region at the partition's start and one ending at its used
// bytes (when that is further on), and gives their records. With a volume
// GUID the region begins with the lab's volume header (volume_start.h),
// which its hash covers.
Result<std::vector<ContentRecord>> writePattern(HostFile& image, uint64_t partitionOffset, uint64_t size,
                                                uint64_t usedBytes, uint32_t sectorSize, const std::string& guid,
                                                std::string_view volumeGuid);

// The files a volume is made with: the recipe's, and the registry hive that
// marks an installed Windows.
std::vector<RecipeFile> volumeFiles(const RecipeVolume& volume);
// The bytes of a recipe file (its text, or its pattern bytes).
std::string recipeFileBytes(const RecipeFile& file);

// Makes a FAT file system of the partition's size in `tempPath`, copies the
// volume's files into it, writes it at the partition's offset (zero chunks
// skipped, the image being sparse), and records the file system and each
// file's hash.
Result<std::vector<ContentRecord>> writeFat(HostFile& image, const std::string& tempPath, uint64_t partitionOffset,
                                            uint64_t size, uint32_t sectorSize, const RecipeVolume& volume,
                                            const std::string& guid, const std::string& serialSeed);

struct NtfsMade {
    std::vector<ContentRecord> records;  // the file system and each file
    uint64_t smallestSize = 0;           // ntfsresize's least partition size for it
    uint64_t fileBytes = 0;              // the bytes of the files written
};
// Makes an NTFS file system of the partition's size in a scratch file in
// `scratchFolder`, writes the volume's files and folders into it (links are
// left to the volume folder), and writes it at the partition's offset.
Result<NtfsMade> writeNtfs(HostFile& image, const std::string& scratchFolder, uint64_t partitionOffset,
                           uint64_t size, uint32_t sectorSize, const RecipeVolume& volume, const std::string& guid);

// SHA-256 (lower-case hex) of `length` bytes at `offset`; a region past the
// end of the image is an error.
Result<std::string> hashRegion(HostFile& image, uint64_t offset, uint64_t length);

}  // namespace orlix::lab
