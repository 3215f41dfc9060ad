// Partition contents a lab is made with, and their hashes: deterministic
// pattern regions inside a volume's used bytes, or a FAT file system made
// by mkfs.vfat and filled by mtools. Hashes are SHA-256 of a region taken
// relative to the partition's start, so they follow a moved partition.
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
// bytes (when that is further on), and gives their records.
Result<std::vector<ContentRecord>> writePattern(HostFile& image, uint64_t partitionOffset, uint64_t size,
                                                uint64_t usedBytes, uint32_t sectorSize, const std::string& guid);

// Makes a FAT file system of the partition's size in `tempPath`, copies the
// volume's files into it, writes it at the partition's offset (zero chunks
// skipped, the image being sparse), and records its first 8 MiB.
Result<std::vector<ContentRecord>> writeFat(HostFile& image, const std::string& tempPath, uint64_t partitionOffset,
                                            uint64_t size, uint32_t sectorSize, const RecipeVolume& volume,
                                            const std::string& guid, const std::string& serialSeed);

// SHA-256 (lower-case hex) of `length` bytes at `offset`; a region past the
// end of the image is an error.
Result<std::string> hashRegion(HostFile& image, uint64_t offset, uint64_t length);

}  // namespace orlix::lab
