// The GUID partition table as it lies on disk, parsed and serialized in one
// place for the engine (moves rewrite entries) and the disk lab (which builds
// and reads images).
//
// Layout, for a disk of N logical sectors of S bytes (S >= 512):
//
//   LBA 0        protective MBR: boot signature 0x55 0xAA at bytes 510-511,
//                one partition record at byte 446 of type 0xEE starting at
//                LBA 1 (CHS 00 02 00) whose sector count is N - 1, capped at
//                0xFFFFFFFF; the other three records are zero.
//   LBA 1        primary header.
//   LBA 2..      primary entry array (entry count x entry size bytes, usually
//                128 x 128 = 16 KiB, i.e. 32 sectors of 512 bytes).
//   ...          partitions, between first usable and last usable LBA.
//   N-1-k..N-2   backup entry array (k sectors).
//   N-1          backup header.
//
// Header (all integers little-endian, offsets in the header sector):
//    0  8  signature "EFI PART"
//    8  4  revision 0x00010000
//   12  4  header size (92; at least 92, at most S)
//   16  4  header CRC-32 over the first header-size bytes, this field as 0
//   20  4  reserved, zero
//   24  8  current LBA (where this header lives)
//   32  8  backup LBA (where the other header lives)
//   40  8  first usable LBA
//   48  8  last usable LBA (inclusive)
//   56 16  disk GUID
//   72  8  partition entry LBA (start of this copy's array)
//   80  4  number of entries
//   84  4  size of one entry (at least 128, a multiple of 8)
//   88  4  CRC-32 of the whole entry array
// Every other byte of the sector is kept as read when a header is rewritten.
//
// Entry (offsets inside one entry of `size of one entry` bytes):
//    0 16  partition type GUID (all zero: unused entry)
//   16 16  unique partition GUID
//   32  8  first LBA
//   40  8  last LBA (inclusive)
//   48  8  attribute bits (0 platform required, 1 no block IO protocol,
//           2 legacy BIOS bootable; for basic data: 60 read-only,
//           61 shadow copy, 62 hidden, 63 no drive letter)
//   56 72  name, 36 UTF-16LE code units, zero padded
// Bytes past 128 in a larger entry are kept as read.
//
// GUIDs are stored in the mixed byte order of the firmware standard: for
// the text form aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee, bytes 0-3 hold aaaaaaaa
// as a little-endian 32-bit number, bytes 4-5 and 6-7 hold bbbb and cccc as
// little-endian 16-bit numbers, bytes 8-9 hold dddd and bytes 10-15 hold the
// last group, both in text order. Texts are written in lower case.
//
// CRCs are CRC-32 with the IEEE 802.3 polynomial (internal/base/crc32.h).
//
// Parsing checks what a reader must trust before using a copy; the error
// texts are the ones the engine reports. Nothing here does I/O: callers read
// the sectors and hand them over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace orlix::gpt {

inline constexpr size_t kHeaderSize = 92;
inline constexpr size_t kMinEntrySize = 128;
inline constexpr uint64_t kMaxArrayBytes = 0x20000000;  // 512 MiB
// Real disks use 16 KiB; a larger array is refused before it is read, so a
// hostile header cannot ask for hundreds of MiB per copy.
inline constexpr uint64_t kMaxSupportedArrayBytes = 1024 * 1024;
inline constexpr uint32_t kRevision = 0x00010000;
inline constexpr size_t kNameUnits = 36;

// Well-known partition types, lower case without braces.
inline constexpr std::string_view kTypeBasicData = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
inline constexpr std::string_view kTypeEfiSystem = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
inline constexpr std::string_view kTypeMsr = "e3c9e316-0b5c-4db8-817d-f92df00215ae";
inline constexpr std::string_view kTypeRecovery = "de94bba4-06d1-4d40-a16a-bfd50179d6ac";

// Attribute bits of basic data partitions.
inline constexpr uint64_t kAttrPlatformRequired = 1ull << 0;
inline constexpr uint64_t kAttrReadOnly = 1ull << 60;
inline constexpr uint64_t kAttrShadowCopy = 1ull << 61;
inline constexpr uint64_t kAttrHidden = 1ull << 62;
inline constexpr uint64_t kAttrNoDriveLetter = 1ull << 63;

// A GUID in on-disk byte order.
using Guid = std::array<std::byte, 16>;

// Parses the text form (surrounding white space, one leading "{" and one
// trailing "}" allowed, any letter case). Errors: "invalid GUID: %q" (the
// text as given), "parse GUID %q: %w" wrapping "invalid hex length" or a
// number error.
Result<Guid> parseGuid(std::string_view text);
// Lower case, no braces: "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7".
std::string formatGuid(const Guid& g);
// Braced lower case, as the storage provider reports partition GUIDs.
std::string formatGuidBraced(const Guid& g);
bool isZero(const Guid& g);

// CRC-32 (IEEE) of `bytes`.
uint32_t checksum(std::span<const std::byte> bytes);

struct Header {
    std::vector<std::byte> rawSector;  // the sector as read (or built)
    uint32_t revision = kRevision;
    uint32_t headerSize = kHeaderSize;
    uint32_t headerCrc = 0;
    uint64_t currentLba = 0;
    uint64_t backupLba = 0;
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    Guid diskGuid{};
    uint64_t partitionEntryLba = 0;
    uint32_t numberOfEntries = 0;
    uint32_t sizeOfPartitionEntry = 0;
    uint32_t partitionEntryArrayCrc = 0;

    // numberOfEntries x sizeOfPartitionEntry.
    uint64_t arrayBytes() const { return uint64_t{numberOfEntries} * sizeOfPartitionEntry; }
};

// Parses and checks a header sector read from `lba`, in this order, with
// these errors: "invalid GPT header signature at LBA %d", "invalid GPT
// header size %d at LBA %d", "invalid GPT header CRC at LBA %d: got %08x want
// %08x" (got = computed), "GPT header current LBA = %d, want %d",
// "unsupported GPT partition entry size %d". A sector shorter than 92 bytes
// gives "sector size %d is smaller than GPT header".
Result<Header> parseHeader(std::span<const std::byte> sector, uint64_t lba);

// The header sector with every field of `h` stored over h.rawSector (a zero
// sector of `sectorSize` bytes when rawSector is empty) and a fresh header
// CRC. Bytes past the fields are kept.
std::vector<std::byte> serializeHeader(const Header& h, size_t sectorSize);

// Checks an entry array against its header: "invalid GPT partition array
// size %d" when the size is 0 or above 512 MiB or `array` is shorter than
// the header says, "invalid GPT partition array CRC: got %08x want %08x".
Status checkArray(const Header& h, std::span<const std::byte> array);
// The array size check alone, for callers that must size a read first.
Status checkArraySize(const Header& h);
// checkArraySize, then "GPT partition array of %d bytes is larger than the
// supported %d bytes" above kMaxSupportedArrayBytes: for callers that are
// about to write the table.
Status checkSupportedArraySize(const Header& h);

struct Entry {
    Guid type{};
    Guid unique{};
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;
    uint64_t attributes = 0;
    std::string name;  // UTF-8

    bool used() const { return !isZero(type); }
    // Sectors covered (lastLba - firstLba + 1); 0 for an inverted range.
    uint64_t sectors() const { return lastLba >= firstLba ? lastLba - firstLba + 1 : 0; }
};

// `bytes` must hold at least 128 bytes.
Entry parseEntry(std::span<const std::byte> bytes);
// Writes the first 128 bytes of an entry; a longer name is cut at 36 code
// units. `out` must hold at least 128 bytes; bytes past 128 are untouched.
void serializeEntry(const Entry& e, std::span<std::byte> out);
// Entry `index` of an array; `entrySize` >= 128.
std::span<const std::byte> entryBytes(std::span<const std::byte> array, uint32_t entrySize, uint32_t index);
std::span<std::byte> entryBytes(std::span<std::byte> array, uint32_t entrySize, uint32_t index);
// Every whole entry of the array in order (used and unused).
std::vector<Entry> parseEntries(std::span<const std::byte> array, uint32_t entrySize);

// Protective MBR sector for a disk of `totalSectors` sectors.
std::vector<std::byte> protectiveMbr(uint64_t totalSectors, size_t sectorSize);
// "missing MBR boot signature", "no protective MBR partition (type 0xEE)".
Status checkProtectiveMbr(std::span<const std::byte> sector);

// A fresh, empty GPT for a disk: both headers (rawSector filled) with
// 128 entries of 128 bytes, the array right after the primary header and
// right before the backup header, usable area between them. Fails when the
// disk is too small to hold both copies.
struct Fresh {
    Header primary;
    Header backup;
};
Result<Fresh> freshTable(uint64_t totalSectors, size_t sectorSize, const Guid& diskGuid);

// Sets the array CRC in both headers and returns the serialized sectors:
// callers write array then header for each copy.
void setArrayCrc(Header& h, std::span<const std::byte> array);

// Checks that two parsed copies describe the same table: mirrored LBAs,
// equal usable range, disk GUID, entry count and size, and byte-equal
// arrays. Errors name the first difference.
Status checkMirror(const Header& primary, std::span<const std::byte> primaryArray, const Header& backup,
                   std::span<const std::byte> backupArray);

// Checks where the two copies lie, for a disk of `sectorSize`-byte sectors:
// both headers carry the known revision; the usable area is not empty and lies after the primary header and
// before the backup header; each header names the other; each entry array
// stays clear of the protective MBR, both headers, the usable area and the
// other copy's array. Errors name the first problem found.
Status checkCopyPlacement(const Header& primary, const Header& backup, uint64_t sectorSize);

// Checks the used entries of one array: each range is in order and inside
// the usable area, no two ranges share a sector, and no two entries share a
// unique GUID.
Status checkEntries(const Header& h, std::span<const std::byte> array);

}  // namespace orlix::gpt
