// CRC-32 with the IEEE 802.3 polynomial (reflected 0xEDB88320), as GPT
// headers and entry arrays carry it. Our own table code, identical on every
// build; it reads eight bytes per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orlix {

// Continues a CRC over more bytes: crc32Update(crc32Update(0, a), b) equals
// the CRC of a followed by b, and crc32Update(0, x) is the CRC of x.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

inline uint32_t crc32(const void* data, size_t size) { return crc32Update(0, data, size); }
inline uint32_t crc32(std::span<const std::byte> data) { return crc32Update(0, data.data(), data.size()); }
inline uint32_t crc32(std::span<const uint8_t> data) { return crc32Update(0, data.data(), data.size()); }
inline uint32_t crc32(std::string_view data) { return crc32Update(0, data.data(), data.size()); }

}  // namespace orlix
