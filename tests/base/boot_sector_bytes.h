// Boot sectors built field by field, as a formatter writes them (the fields
// of internal/base/boot_sector_codec.h, the rest zero), for the codec's and
// the move's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace orlix::bootsector::test {

using Bytes = std::vector<std::byte>;

inline void put(Bytes& b, size_t at, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) b[at + i] = std::byte(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t hiddenOf(const Bytes& b, size_t sectorAt = 0) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(b[sectorAt + 0x1C + i]) << (8 * i);
    return v;
}

// `bytesPerSector` long, as the sector is on its disk.
inline Bytes blank(uint32_t bytesPerSector, std::string_view oem) {
    Bytes b(bytesPerSector);
    put(b, 0, 3, 0x9058EB);  // jmp short, nop
    std::memcpy(b.data() + 3, oem.data(), 8);
    put(b, 0x0B, 2, bytesPerSector);
    put(b, 0x1FE, 2, 0xAA55);
    return b;
}

inline Bytes ntfs(uint32_t bytesPerSector, uint64_t totalSectors, uint32_t hidden) {
    Bytes b = blank(bytesPerSector, "NTFS    ");
    put(b, 0x0D, 1, 8);
    put(b, 0x15, 1, 0xF8);
    put(b, 0x1C, 4, hidden);
    put(b, 0x28, 8, totalSectors);
    return b;
}

// 32 reserved sectors, the backup at `backup`.
inline Bytes fat32(uint32_t bytesPerSector, uint32_t hidden, uint16_t backup) {
    Bytes b = blank(bytesPerSector, "MSWIN4.1");
    put(b, 0x0D, 1, 1);
    put(b, 0x0E, 2, 32);
    put(b, 0x10, 1, 2);
    put(b, 0x15, 1, 0xF8);
    put(b, 0x1C, 4, hidden);
    put(b, 0x20, 4, 73728);
    put(b, 0x24, 4, 568);
    put(b, 0x32, 2, backup);
    return b;
}

inline Bytes fat16(uint32_t hidden) {
    Bytes b = blank(512, "mkfs.fat");
    put(b, 0x0D, 1, 4);
    put(b, 0x0E, 2, 4);
    put(b, 0x10, 1, 2);
    put(b, 0x11, 2, 512);
    put(b, 0x13, 2, 16384);
    put(b, 0x15, 1, 0xF8);
    put(b, 0x16, 2, 16);
    put(b, 0x1C, 4, hidden);
    return b;
}

}  // namespace orlix::bootsector::test
