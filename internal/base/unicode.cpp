/*
 * Decodes and encodes UTF-8 and decides which characters print as themselves. Counting and
 * truncating both step through the text with decodeUtf8, so they agree on what one character is,
 * and each invalid byte counts as one. Printability is looked up by binary search in a sorted
 * table of ranges.
 */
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
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF, so neither is accepted as a first byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        min = 0x80;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        min = 0x800;
        value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        min = 0x10000;
        value = b0 & 0x07;
    } else {
        r = kInvalid;
        return 1;
    }
    // Only one byte is consumed on failure, so decoding resumes at the very next byte and a valid
    // character there is not lost.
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
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms, such as E0 80 80 for zero; isValidRune catches
    // surrogates, such as ED A0 80 for U+D800.
    if (value < min || !isValidRune(value)) {
        r = kInvalid;
        return 1;
    }
    r = value;
    return len;
}

void appendUtf8(std::string& out, char32_t r) {
    // Surrogates and values past U+10FFFF are written as U+FFFD, so the output stays valid UTF-8.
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

// Cuts between characters, never inside one. Invalid bytes are copied unchanged, and text shorter
// than n characters comes back whole.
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
// Characters from U+0080 on that are escaped when quoted: controls, format
// characters, surrogates, private use, unassigned code points and every
// space but U+0020. Generated data, sorted and disjoint.
constexpr std::pair<char32_t, char32_t> kNotPrint[] = {
#include "internal/base/unicode_not_print.inc"
};
}  // namespace

bool isPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (!isValidRune(r)) return false;
    // The last range whose start is at or below r decides.
    const auto* it =
        std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), r,
                         [](char32_t v, const std::pair<char32_t, char32_t>& range) { return v < range.first; });
    if (it == std::begin(kNotPrint)) return true;
    --it;
    // The end of a range belongs to it, so r prints only when it lies past that end.
    return r > it->second;
}

}  // namespace orlix::unicode
