/*
 * Trims Unicode white space by decoding UTF-8 one character at a time, while the case helpers work
 * on single bytes and leave everything outside ASCII letters alone.
 */
#include "internal/base/text.h"

#include "internal/base/unicode.h"

namespace orlix {

namespace {

bool isSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return r >= 0x2000 && r <= 0x200A;
    }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trimSpace(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t r;
        size_t n = unicode::decodeUtf8(s.substr(begin), r);
        // An invalid byte decodes to kInvalid, which is not a space, so trimming stops there and
        // keeps it.
        if (!isSpace(r)) break;
        begin += n;
    }
    // Marks the end of the last non-space character seen: for " a b " it moves to 2 and then 4,
    // giving "a b". Input of spaces only leaves it at begin, so the view is empty.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        char32_t r;
        i += unicode::decodeUtf8(s.substr(i), r);
        if (!isSpace(r)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace orlix
