// Where a volume's boot sectors record the volume's own place on the disk,
// read and rewritten in one place for the engine (a move brings the record
// to the new place) and the disk lab (whose verification compares it with
// the partition table).
//
// NTFS, FAT32 and FAT12/16 start with a boot sector holding a BIOS parameter
// block. Its "hidden sectors" field is the number of the volume's first
// sector on the disk, in logical sectors; Windows boots from a volume only
// when it matches, and disk checkers compare it with the partition's entry.
//
// Boot sector (little endian, offsets in the volume's first sector):
//   0x000  3  jump instruction: 0xEB xx or 0xE9 xx xx
//   0x003  8  OEM id; "NTFS    " for NTFS
//   0x00B  2  bytes per sector: 512, 1024, 2048 or 4096
//   0x00D  1  sectors per cluster: 1..128, a power of two (NTFS also
//             0xF4..0xFF for 2^(256-n), clusters of 4 KiB sectors and up)
//   0x00E  2  reserved sectors        FAT: at least 1
//   0x010  1  number of FATs          FAT: at least 1
//   0x011  2  root directory entries  FAT12/16: not 0; FAT32: 0
//   0x013  2  total sectors, 16 bits  FAT: this or the 32-bit count, not 0
//   0x015  1  media descriptor        FAT: 0xF0 or 0xF8..0xFF
//   0x016  2  sectors per FAT         FAT12/16: not 0; FAT32: 0
//   0x01C  4  hidden sectors          the volume's first sector on the disk
//   0x020  4  total sectors, 32 bits
//   0x024  4  FAT32: sectors per FAT, not 0
//   0x032  2  FAT32: backup boot sector (0 or 0xFFFF: none; inside the
//             reserved sectors)
//   0x028  8  NTFS: total sectors of the volume, not 0
//   0x1FE  2  signature 0x55 0xAA
//
// Backup boot sectors, a whole copy of the first: NTFS keeps one in the
// partition's last sector, which for a freshly made volume is the sector
// right after the volume (at byte total sectors x bytes per sector); a
// volume resized to whole clusters ends earlier and still keeps it in the
// last sector, so both places are candidates and the one holding an NTFS
// boot sector counts. FAT32 keeps one at the reserved sector that 0x032
// names; FAT12/16 keeps none.
//
// Anything that fails a check above (a lab pattern header, zeros, random
// bytes, exFAT, whose parameter block is zero) is no boot sector and is
// never changed. Nothing here does I/O: callers read the sectors and hand
// them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::bootsector {

// The bytes of a boot sector that hold the fields above.
inline constexpr size_t kBootSectorBytes = 512;
inline constexpr size_t kHiddenSectorsOffset = 0x1C;

enum class FileSystem { None, Ntfs, Fat32, Fat12or16 };

// "NTFS", "FAT32", "FAT12/16"; None gives "".
std::string_view fileSystemName(FileSystem fs);

// What `sector` (at least kBootSectorBytes, else None) holds.
FileSystem recognise(std::span<const std::byte> sector);

enum class Role { Main, Backup };
// "boot sector", "backup boot sector"
std::string_view roleName(Role role);

struct Place {
    Role role = Role::Main;
    uint64_t offset = 0;  // bytes from the volume's first byte, a multiple of its bytes per sector
};

struct Layout {
    FileSystem fileSystem = FileSystem::None;
    uint32_t bytesPerSector = 0;
    std::vector<Place> sectors;  // the main boot sector first; empty for None
};

// The boot sectors of the volume whose first sector is `firstSector` and
// which spans `volumeBytes` (its partition's size); for NTFS both backup
// candidates, the partition's last sector first. A backup that would not lie whole inside the
// volume is left out: nothing outside it is ever a place to write.
Layout layoutOf(std::span<const std::byte> firstSector, uint64_t volumeBytes);

// The hidden-sectors field of a sector `recognise` accepts; nullopt otherwise.
std::optional<uint32_t> hiddenSectors(std::span<const std::byte> sector);

enum class PatchOutcome {
    Changed,        // the field recorded the old first sector and now records the new one
    AlreadyNew,     // it already recorded the new one
    OtherValue,     // it records something else (0, a third place): left as it is
    NotBootSector,  // the sector is not a boot sector of the expected file system
    CannotRecord,   // it recorded the old one, but the new one does not fit 32 bits
};

struct PatchResult {
    PatchOutcome outcome = PatchOutcome::NotBootSector;
    uint32_t recorded = 0;  // the field as found; 0 for NotBootSector
    std::string warning;    // CannotRecord only: what stays wrong and why
};

// Brings the hidden-sectors field of `sector` from `oldFirst` to `newFirst`
// (logical sectors), only when `sector` is a boot sector of `expected` and
// the field holds exactly `oldFirst`. Every other byte stays as it is; for
// any outcome but Changed nothing is written into `sector`.
PatchResult patchHiddenSectors(std::span<std::byte> sector, FileSystem expected, uint64_t oldFirst, uint64_t newFirst);

}  // namespace orlix::bootsector
