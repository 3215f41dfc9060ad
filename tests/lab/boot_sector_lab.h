// A lab whose volumes hold every kind of boot sector a move carries along,
// made by the file systems' own tools: NTFS (its backup in the partition's
// last sector), FAT32 (backup at sector 6) and FAT12/16 (none) on a disk of
// 512-byte sectors, an NTFS on a disk of 4096-byte sectors, and a pattern
// volume, whose first sector is the lab's header and no boot sector.
//
//   disk 0, 72 MiB:  1 MiB EFI (FAT, 4 MiB) | 4 MiB free | 9 MiB N (NTFS, 16 MiB)
//                    | 4 MiB free | 29 MiB F (FAT32, 36 MiB) | free to the end
//   disk 1, 32 MiB, 4096-byte sectors:  4 MiB free | 5 MiB K (NTFS, 16 MiB)
//                    | 4 MiB free | 25 MiB V (pattern, 4 MiB) | free to the end
//
// The test reads the fields straight from the image, by its own reading of
// the layouts, so that the code under test is not its own judge.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lab_fixture.h"

namespace orlix::testlab {

inline constexpr uint64_t kBootLabMiB = 1024 * 1024;
inline constexpr const char* kBootGuidEfi = "{b0000000-0000-4000-8000-000000000001}";
inline constexpr const char* kBootGuidN = "{b0000000-0000-4000-8000-00000000000a}";
inline constexpr const char* kBootGuidF = "{b0000000-0000-4000-8000-00000000000b}";
inline constexpr const char* kBootGuidK = "{b0000000-0000-4000-8000-00000000000c}";
inline constexpr const char* kBootGuidV = "{b0000000-0000-4000-8000-00000000000d}";

inline std::string bootSectorLabRecipe() {
    return format(R"({ "machine": { "winpe": true },
  "disks": [
    { "size": "72MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000b0000", "partitions": [
      { "type": "efi", "size": "4MiB", "guid": "%s", "content": "fat",
        "volume": { "fileSystem": "FAT32", "label": "SYSTEM", "usedBytes": "1MiB" } },
      { "type": "basic", "gapBefore": "4MiB", "size": "16MiB", "guid": "%s", "content": "ntfs",
        "volume": { "letter": "N", "label": "Data", "files": [ { "path": "docs\\readme.txt", "text": "read me" } ] } },
      { "type": "basic", "gapBefore": "4MiB", "size": "36MiB", "guid": "%s", "content": "fat",
        "volume": { "letter": "F", "fileSystem": "FAT32", "label": "STORE", "usedBytes": "1MiB",
                    "files": [ { "path": "hello.txt", "text": "moved intact" } ] } }
    ] },
    { "size": "32MiB", "logicalSectorSize": 4096, "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000b0001", "partitions": [
      { "type": "basic", "gapBefore": "4MiB", "size": "16MiB", "guid": "%s", "content": "ntfs",
        "volume": { "letter": "K", "label": "Four", "files": [ { "path": "k.txt", "text": "4Kn" } ] } },
      { "type": "basic", "gapBefore": "4MiB", "size": "4MiB", "guid": "%s",
        "volume": { "letter": "V", "usedBytes": "1MiB" } }
    ] } ] })",
                  kBootGuidEfi, kBootGuidN, kBootGuidF, kBootGuidK, kBootGuidV);
}

inline uint64_t loadLE(const std::string& b, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return v;
}

// One boot sector of a volume as the image holds it.
struct RecordedField {
    std::string role;     // "boot sector", "backup boot sector"
    uint64_t diskOffset;  // of the boot sector
    uint64_t hiddenSectors;
};

inline std::string readImageAt(const std::string& image, uint64_t offset, size_t n) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

inline void writeImageAt(const std::string& image, uint64_t offset, const std::string& bytes) {
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The boot sectors of the volume at `partitionOffset`: NTFS's backup in the
// sector after its total sectors, FAT32's at the sector 0x32 names, FAT16's
// none. Empty when the first sector has no boot signature.
inline std::vector<RecordedField> recordedFields(const std::string& image, uint64_t partitionOffset) {
    const std::string first = readImageAt(image, partitionOffset, 512);
    if (first.size() < 512 || loadLE(first, 0x1FE, 2) != 0xAA55) return {};
    std::vector<RecordedField> out{{"boot sector", partitionOffset, loadLE(first, 0x1C, 4)}};
    const uint64_t bytesPerSector = loadLE(first, 0x0B, 2);
    uint64_t backup = 0;
    if (first.substr(3, 8) == "NTFS    ")
        backup = loadLE(first, 0x28, 8);
    else if (loadLE(first, 0x11, 2) == 0)
        backup = loadLE(first, 0x32, 2);
    if (backup != 0) {
        const uint64_t at = partitionOffset + backup * bytesPerSector;
        out.push_back({"backup boot sector", at, loadLE(readImageAt(image, at, 512), 0x1C, 4)});
    }
    return out;
}

// Writes `value` into the hidden-sectors field of the boot sector at `diskOffset`.
inline void writeHiddenSectors(const std::string& image, uint64_t diskOffset, uint32_t value) {
    std::string field(4, '\0');
    for (size_t i = 0; i < 4; ++i) field[i] = static_cast<char>(value >> (8 * i));
    writeImageAt(image, diskOffset + 0x1C, field);
}

}  // namespace orlix::testlab
