/*
 * Builds JSON text by appending to one string, with no tree in between. Scalar values and opening
 * brackets go through beforeValue(), which reads the shared counts_ stack and afterKey_ flag to
 * decide on a comma and line break; key() does that work itself and sets the flag so that its
 * value stays on the same line. Begin and end calls must pair up, since the end methods pop the
 * stack without checking it. Keys and text values share the escaping in appendJsonString().
 */
#include "internal/base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace orlix {

namespace {

// Bytes below 0x80 that are written as they are. Everything else in that
// range is escaped; the HTML-significant < > & are escaped too so the output
// can be embedded anywhere.
constexpr std::array<bool, 128> makeSafeTable() {
    std::array<bool, 128> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    t['"'] = false;
    t['\\'] = false;
    t['<'] = false;
    t['>'] = false;
    t['&'] = false;
    return t;
}
constexpr std::array<bool, 128> kSafe = makeSafeTable();
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not form one (overlong forms, surrogates and values above
// U+10FFFF are invalid). `cp` receives the code point.
size_t utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const size_t left = s.size() - i;
    const unsigned char c0 = b(0);
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms of
    // ASCII.
    if (c0 < 0xC2) return 0;
    if (c0 < 0xE0) {
        if (left < 2 || (b(1) & 0xC0) != 0x80) return 0;
        cp = (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (c0 < 0xF0) {
        if (left < 3) return 0;
        // The second byte's range does the checking: after 0xE0 a byte below 0xA0 would be
        // overlong, and after 0xED one above 0x9F would give a surrogate.
        const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
        if (b(1) < lo || b(1) > hi || (b(2) & 0xC0) != 0x80) return 0;
        // E2 80 A8 gives 0x2000 | 0 | 0x28, which is U+2028.
        cp = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if (c0 < 0xF5) {
        if (left < 4) return 0;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
        if (b(1) < lo || b(1) > hi || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return 0;
        cp = (char32_t(c0 & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    return 0;
}

}  // namespace

// Bytes that need no change are copied in runs: start marks where the pending run begins, and it
// is flushed when an escape interrupts it or the text ends.
void appendJsonString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t start = 0;  // first byte not yet copied
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (kSafe[c]) {
                ++i;
                continue;
            }
            out.append(text, start, i - start);
            out += '\\';
            switch (c) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '\b': out += 'b'; break;
                case '\f': out += 'f'; break;
                case '\n': out += 'n'; break;
                case '\r': out += 'r'; break;
                case '\t': out += 't'; break;
                default:
                    out += "u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
            }
            start = ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t n = utf8Sequence(text, i, cp);
        if (n == 0) {
            out.append(text, start, i - start);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) {
            out.append(text, start, i - start);
            out += "\\u202";
            out += kHex[cp & 0xF];
            i += n;
            start = i;
            continue;
        }
        i += n;
    }
    out.append(text, start, text.size() - start);
    out += '"';
}

// Indents by the number of open containers, so the end methods must pop before calling it for the
// closing bracket to line up with its opening line.
void JsonWriter::newline() {
    if (style_ != JsonStyle::Indented) return;
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::beforeValue() {
    if (afterKey_) {
        // key() has already counted this member and written its comma; counting again would put a
        // stray comma before the next one.
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    // An array element.
    if (counts_.back()++ > 0) out_ += ',';
    newline();
}

void JsonWriter::key(std::string_view name) {
    if (!counts_.empty() && counts_.back()++ > 0) out_ += ',';
    newline();
    appendJsonString(out_, name);
    out_ += ':';
    if (style_ == JsonStyle::Indented) out_ += ' ';
    afterKey_ = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    counts_.push_back(0);
}

void JsonWriter::endObject() {
    const size_t members = counts_.back();
    counts_.pop_back();
    if (members > 0) newline();
    out_ += '}';
}

void JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    counts_.push_back(0);
}

void JsonWriter::endArray() {
    const size_t elements = counts_.back();
    counts_.pop_back();
    if (elements > 0) newline();
    out_ += ']';
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::value(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void JsonWriter::value(int64_t v) {
    beforeValue();
    // 24 bytes hold the longest case, the 20 characters of -9223372036854775808, so the conversion
    // cannot fail.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
}

void JsonWriter::value(uint64_t v) {
    beforeValue();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
}

void JsonWriter::value(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        out_ += "null";
        return;
    }
    const double a = std::fabs(v);
    // Zero is excluded by name, as it is below 1e-6 but must print as 0, not 0e+00.
    const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
    char buf[40];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
    (void)ec;
    size_t n = static_cast<size_t>(end - buf);
    // A one-digit negative exponent loses its leading zero: 1e-07 is 1e-7.
    if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
        buf[n - 2] = buf[n - 1];
        --n;
    }
    out_.append(buf, n);
}

void JsonWriter::value(std::string_view v) {
    beforeValue();
    appendJsonString(out_, v);
}

}  // namespace orlix
