/*
 * Converts text by decoding one code point at a time and encoding it again in the other form. The
 * UTF-8 reader checks each sequence before it writes and remembers whether the last unit was a
 * lone high surrogate; the UTF-16 reader joins proper pairs and passes lone surrogates through to
 * the three-byte form.
 */
#include "internal/platform/utf16.h"

#include "internal/base/format.h"

namespace orlix::platform {

namespace {

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

Result<std::u16string> utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: one to three bytes become one unit, four bytes become two.
    out.reserve(text.size());
    bool lastWasHigh = false;  // a lone high surrogate was just written
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t c = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            return fail(errorf("invalid UTF-8 at byte %d", i));
        }
        if (i + length > text.size()) return fail(errorf("invalid UTF-8 at byte %d", i));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return fail(errorf("invalid UTF-8 at byte %d", i));
            c = (c << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below the three-byte minimum of 0x800, and is refused; F4 90 80
        // 80 decodes to 0x110000, above the last code point.
        if (c < minimum || c > 0x10FFFF) return fail(errorf("invalid UTF-8 at byte %d", i));
        // A low surrogate straight after a lone high one would read back as
        // a pair, a different name: WTF-8 requires the four-byte form there.
        if (lastWasHigh && isLowSurrogate(c)) return fail(errorf("invalid UTF-8 at byte %d", i));
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
            // give 0xDE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        // The length test matters because c was reduced above: U+1D800 leaves 0xD800 here, yet a
        // full pair was written.
        lastWasHigh = isHighSurrogate(c) && length == 3;
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate at the end of the text, or before anything but a low one, is encoded on
        // its own.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

Result<std::u16string> utf8ToUtf16NoNul(std::string_view text) {
    // A byte search is enough, since no multi-byte UTF-8 sequence contains a zero byte.
    if (text.find('\0') != std::string_view::npos) return fail(Error::make("text contains a NUL character"));
    return utf8ToUtf16(text);
}

}  // namespace orlix::platform
