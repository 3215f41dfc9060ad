// Little-endian integers at byte offsets of an on-disk structure, as the GPT
// and the boot sectors store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orlix::le {

// The `width`-byte integer at `off`; the caller keeps it inside `b`.
inline uint64_t load(std::span<const std::byte> b, size_t off, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{std::to_integer<uint8_t>(b[off + i])} << (8 * i);
    return v;
}

// Writes the low `width` bytes of `v` at `off`.
inline void store(std::span<std::byte> b, size_t off, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) b[off + i] = std::byte(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace orlix::le
