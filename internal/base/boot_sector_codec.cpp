#include "internal/base/boot_sector_codec.h"

#include <limits>

#include "internal/base/format.h"
#include "internal/base/little_endian.h"

namespace orlix::bootsector {

namespace {

constexpr std::string_view kNtfsOem = "NTFS    ";

using le::load;
using le::store;

bool powerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool oemIs(std::span<const std::byte> s, std::string_view oem) {
    for (size_t i = 0; i < oem.size(); ++i)
        if (std::to_integer<char>(s[3 + i]) != oem[i]) return false;
    return true;
}

// What every boot sector here shares: the signature, a jump over the
// parameter block and a sector size a disk can have.
bool commonChecks(std::span<const std::byte> s) {
    if (s.size() < kBootSectorBytes) return false;
    if (load(s, 0x1FE, 2) != 0xAA55) return false;
    const uint64_t jump = load(s, 0, 1);
    if (jump != 0xEB && jump != 0xE9) return false;
    const uint64_t bytesPerSector = load(s, 0x0B, 2);
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && powerOfTwo(bytesPerSector);
}

bool ntfsClusterSize(uint64_t sectorsPerCluster) {
    return (sectorsPerCluster <= 0x80 && powerOfTwo(sectorsPerCluster)) || sectorsPerCluster >= 0xF4;
}

FileSystem fatKind(std::span<const std::byte> s) {
    const uint64_t sectorsPerCluster = load(s, 0x0D, 1);
    if (sectorsPerCluster > 0x80 || !powerOfTwo(sectorsPerCluster)) return FileSystem::None;
    if (load(s, 0x0E, 2) == 0 || load(s, 0x10, 1) == 0) return FileSystem::None;
    const uint64_t media = load(s, 0x15, 1);
    if (media != 0xF0 && media < 0xF8) return FileSystem::None;
    if (load(s, 0x13, 2) == 0 && load(s, 0x20, 4) == 0) return FileSystem::None;
    const uint64_t rootEntries = load(s, 0x11, 2);
    const uint64_t fatSectors16 = load(s, 0x16, 2);
    if (rootEntries == 0 && fatSectors16 == 0) return load(s, 0x24, 4) != 0 ? FileSystem::Fat32 : FileSystem::None;
    if (rootEntries != 0 && fatSectors16 != 0) return FileSystem::Fat12or16;
    return FileSystem::None;
}

}  // namespace

std::string_view fileSystemName(FileSystem fs) {
    switch (fs) {
        case FileSystem::None: return "";
        case FileSystem::Ntfs: return "NTFS";
        case FileSystem::Fat32: return "FAT32";
        case FileSystem::Fat12or16: return "FAT12/16";
    }
    return "";
}

std::string_view roleName(Role role) { return role == Role::Main ? "boot sector" : "backup boot sector"; }

FileSystem recognise(std::span<const std::byte> s) {
    if (!commonChecks(s)) return FileSystem::None;
    if (oemIs(s, kNtfsOem))
        return ntfsClusterSize(load(s, 0x0D, 1)) && load(s, 0x28, 8) != 0 ? FileSystem::Ntfs : FileSystem::None;
    return fatKind(s);
}

Layout layoutOf(std::span<const std::byte> firstSector, uint64_t volumeBytes) {
    Layout layout;
    layout.fileSystem = recognise(firstSector);
    if (layout.fileSystem == FileSystem::None) return layout;
    const uint64_t bytesPerSector = load(firstSector, 0x0B, 2);
    layout.bytesPerSector = static_cast<uint32_t>(bytesPerSector);
    const uint64_t volumeSectors = volumeBytes / bytesPerSector;
    if (volumeSectors == 0) return Layout{};
    layout.sectors.push_back({Role::Main, 0});
    // Written without a product that could overflow: a backup at sector b
    // lies whole inside the volume when b + 1 <= its whole sectors.
    if (layout.fileSystem == FileSystem::Ntfs) {
        // The partition's last sector first: a volume resized to whole
        // clusters keeps its backup there, past the sector after its end.
        const uint64_t last = volumeSectors - 1;
        const uint64_t after = load(firstSector, 0x28, 8);
        if (last != 0) layout.sectors.push_back({Role::Backup, last * bytesPerSector});
        if (after != 0 && after < last) layout.sectors.push_back({Role::Backup, after * bytesPerSector});
    } else if (layout.fileSystem == FileSystem::Fat32) {
        const uint64_t b = load(firstSector, 0x32, 2);
        if (b != 0 && b != 0xFFFF && b < load(firstSector, 0x0E, 2) && b < volumeSectors)
            layout.sectors.push_back({Role::Backup, b * bytesPerSector});
    }
    return layout;
}

std::optional<uint32_t> hiddenSectors(std::span<const std::byte> sector) {
    if (recognise(sector) == FileSystem::None) return std::nullopt;
    return static_cast<uint32_t>(load(sector, kHiddenSectorsOffset, 4));
}

PatchResult patchHiddenSectors(std::span<std::byte> sector, FileSystem expected, uint64_t oldFirst, uint64_t newFirst) {
    PatchResult r;
    if (expected == FileSystem::None || recognise(sector) != expected) return r;
    r.recorded = static_cast<uint32_t>(load(sector, kHiddenSectorsOffset, 4));
    if (r.recorded == newFirst) {
        r.outcome = PatchOutcome::AlreadyNew;
    } else if (r.recorded != oldFirst) {
        r.outcome = PatchOutcome::OtherValue;
    } else if (newFirst > std::numeric_limits<uint32_t>::max()) {
        r.outcome = PatchOutcome::CannotRecord;
        r.warning = format(
            "the hidden sectors field holds 32 bits and cannot record first sector %d; it still "
            "records %d",
            newFirst, r.recorded);
    } else {
        store(sector, kHiddenSectorsOffset, 4, newFirst);
        r.outcome = PatchOutcome::Changed;
    }
    return r;
}

}  // namespace orlix::bootsector
