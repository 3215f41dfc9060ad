#include "internal/base/unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orlix::unicode {

size_t decodeUtf8(std::string_view s, char32_t& r) {
    if (s.empty()) {
        r = kInvalid;
        return 0;
    }
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        r = b0;
        return 1;
    }
    size_t len = 0;
    char32_t min = 0;
    char32_t value = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; min = 0x80; value = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; min = 0x800; value = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; min = 0x10000; value = b0 & 0x07; }
    else {
        r = kInvalid;
        return 1;
    }
    if (s.size() < len) {
        r = kInvalid;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            r = kInvalid;
            return 1;
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || !isValidRune(value)) {
        r = kInvalid;
        return 1;
    }
    r = value;
    return len;
}

void appendUtf8(std::string& out, char32_t r) {
    if (!isValidRune(r)) r = kInvalid;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

size_t runeCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        char32_t r;
        i += decodeUtf8(s.substr(i), r);
    }
    return n;
}

std::string truncateRunes(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) {
        char32_t r;
        i += decodeUtf8(s.substr(i), r);
    }
    return std::string(s.substr(0, i));
}

bool isValidRune(char32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); }

namespace {
// Characters that are not printable beyond ASCII: other spaces, line and
// paragraph separators, format characters, private use and non-characters.
constexpr std::array<std::pair<char32_t, char32_t>, 33> kNotPrint = {{
    {0x0080, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2065, 0x206F}, {0x3000, 0x3000},
    {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF},
    {0x4FFFE, 0xDFFFF}, {0xE1000, 0xEFFFF}, {0x110000, 0x110000},
}};
}  // namespace

bool isPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (!isValidRune(r)) return false;
    for (const auto& [lo, hi] : kNotPrint)
        if (r >= lo && r <= hi) return false;
    return true;
}

}  // namespace orlix::unicode
