// UTF-8 decoding and encoding, and which characters print as themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlix::unicode {

inline constexpr char32_t kInvalid = 0xFFFD;

// Decodes the first character of `s` into `r` and returns its length in
// bytes. An invalid or truncated sequence (overlong forms and surrogates
// included) gives kInvalid with length 1; an empty input gives length 0.
size_t decodeUtf8(std::string_view s, char32_t& r);
void appendUtf8(std::string& out, char32_t r);
size_t runeCount(std::string_view s);
// The first `n` characters of `s`.
std::string truncateRunes(std::string_view s, size_t n);
bool isValidRune(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space; every
// other character (controls, format characters, other spaces, private use,
// unassigned) is escaped when quoted.
bool isPrint(char32_t r);

}  // namespace orlix::unicode
