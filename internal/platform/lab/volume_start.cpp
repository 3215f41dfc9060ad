/*
 * Names the kinds of volume start, writes the lab's header sector and tests whether a sector holds
 * what its kind asks for. recognised picks the test by kind: NTFS and FAT sectors are judged by
 * their own fields, while a lab sector is compared with a header built afresh by labVolumeHeader,
 * so writer and check share one layout.
 */
#include "internal/platform/lab/volume_start.h"

#include <cstdint>

#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/ntfs_volume.h"

namespace orlix::lab {

namespace {

constexpr std::string_view kLabMagic = "ORLIX LAB VOLUME ";

// Reads two bytes, low byte first: 00 02 gives 512. The caller must ensure that at + 1 lies inside
// s. The unsigned casts keep bytes from 0x80 up from turning negative.
uint32_t le16(std::string_view s, size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8);
}

bool powerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::string_view volumeStartName(VolumeStart s) {
    switch (s) {
        case VolumeStart::Unchecked: return "";
        case VolumeStart::Ntfs: return "ntfs";
        case VolumeStart::Fat: return "fat";
        case VolumeStart::Lab: return "lab";
    }
    return "";
}

// Exact, case-sensitive inverse of volumeStartName. An empty name means Unchecked, while an
// unknown one gives nullopt, so the two stay distinguishable.
std::optional<VolumeStart> parseVolumeStart(std::string_view name) {
    if (name.empty()) return VolumeStart::Unchecked;
    if (name == "ntfs") return VolumeStart::Ntfs;
    if (name == "fat") return VolumeStart::Fat;
    if (name == "lab") return VolumeStart::Lab;
    return std::nullopt;
}

std::string labVolumeHeader(std::string_view volumeGuid) {
    std::string h(kVolumeStartBytes, '\0');
    const std::string text = std::string(kLabMagic) + "{" + normalizeGuid(volumeGuid) + "}\n";
    // Overwrites the zeros in place, so the length stays kVolumeStartBytes. With a 36-character
    // GUID the text takes 56 bytes.
    h.replace(0, text.size(), text);
    return h;
}

// A FAT boot sector: the signature, a BIOS parameter block whose counts make
// sense, and the type text where FAT12/16 or FAT32 keep it.
bool looksLikeFatBoot(std::string_view s) {
    if (s.size() < 512 || static_cast<unsigned char>(s[510]) != 0x55 || static_cast<unsigned char>(s[511]) != 0xAA)
        return false;
    const uint32_t bytesPerSector = le16(s, 11);
    const uint32_t sectorsPerCluster = static_cast<unsigned char>(s[13]);
    const uint32_t reserved = le16(s, 14);
    const uint32_t fats = static_cast<unsigned char>(s[16]);
    if (bytesPerSector < 512 || bytesPerSector > 4096 || !powerOfTwo(bytesPerSector)) return false;
    if (!powerOfTwo(sectorsPerCluster) || reserved == 0 || fats == 0) return false;
    return s.substr(0x36, 3) == "FAT" || s.substr(0x52, 5) == "FAT32";
}

bool recognised(VolumeStart kind, std::string_view sector, std::string_view volumeGuid) {
    switch (kind) {
        case VolumeStart::Unchecked: return true;
        case VolumeStart::Ntfs:
            return looksLikeNtfs(sector) && static_cast<unsigned char>(sector[510]) == 0x55 &&
                   static_cast<unsigned char>(sector[511]) == 0xAA;
        case VolumeStart::Fat: return looksLikeFatBoot(sector);
        case VolumeStart::Lab: {
            const std::string want = labVolumeHeader(volumeGuid);
            // Only the text up to and including the newline is compared; the zeros after it don't
            // count.
            const size_t used = want.find('\n') + 1;
            return sector.size() >= used && sector.substr(0, used) == std::string_view(want).substr(0, used);
        }
    }
    return true;
}

}  // namespace orlix::lab
