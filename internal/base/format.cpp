/*
 * Renders Go-style format strings. formatv and errorfv both hand the text to run, which copies
 * literal parts, parses each directive into a Directive and takes the arguments strictly in order;
 * formatValue then picks a renderer by the argument's kind and the verb, and the rendered text
 * goes through pad, which applies the width. Mistakes in a format do not fail the call: they show
 * up as %! markers inside the text. The two entry points differ in one pointer, the list that
 * collects errors for %w. quote and quoteRune serve %q and can be called on their own.
 */
#include "internal/base/format.h"

#include <charconv>
#include <cmath>

#include "internal/base/unicode.h"

namespace orlix {

namespace {

// -1 marks a width or precision that was not written, which differs from a written 0: "%.0f"
// rounds to a whole number while "%f" gets 6 decimals. The verb is a whole code point, so a
// non-ASCII character after the % is reported intact.
struct Directive {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    int width = -1;
    int precision = -1;
    char32_t verb = 0;
};

void appendRune(std::string& out, char32_t r) { unicode::appendUtf8(out, r); }

// Width counts runes, not bytes, so "é" under %3s gets two spaces. An absent width of -1 is never
// above len and leaves the body as it is; a body longer than the width is not cut.
void pad(std::string& out, std::string_view body, const Directive& dir, bool numeric) {
    const int len = static_cast<int>(unicode::runeCount(body));
    if (dir.width <= len) {
        out += body;
        return;
    }
    const size_t fill = static_cast<size_t>(dir.width - len);
    if (dir.minus) {
        out += body;
        out.append(fill, ' ');
    } else if (dir.zero && numeric) {
        // Zeros go after the sign.
        size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        // For -42 under %06d the fill is 6 - 3 = 3: the sign goes out first, then 000, then 42,
        // giving -00042.
        out += body.substr(0, signLen);
        out.append(fill, '0');
        out += body.substr(signLen);
    } else {
        out.append(fill, dir.zero ? '0' : ' ');
        out += body;
    }
}

std::string digits(uint64_t v, int base, bool upper) {
    // Base 2 is the longest case, 64 digits for a 64-bit value, so the conversion always fits and
    // ec needs no check.
    char buf[72];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, end);
    if (upper)
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void formatInteger(std::string& out, bool negative, uint64_t magnitude, const Directive& dir) {
    int base = 10;
    bool upper = false;
    std::string prefix;
    switch (dir.verb) {
        case 'd':
        case 'v': break;
        case 'x':
            base = 16;
            if (dir.sharp) prefix = "0x";
            break;
        case 'X':
            base = 16;
            upper = true;
            if (dir.sharp) prefix = "0X";
            break;
        case 'o':
            base = 8;
            if (dir.sharp) prefix = "0";
            break;
        case 'O':
            base = 8;
            prefix = "0o";
            break;
        case 'b': base = 2; break;
        default: break;
    }
    std::string body = digits(magnitude, base, upper);
    // Precision is the least number of digits, and prefix and sign do not count towards it: 31
    // under %#.4x becomes 1f, then 001f, then 0x001f.
    if (dir.precision >= 0) {
        if (dir.precision == 0 && magnitude == 0) body.clear();
        while (static_cast<int>(body.size()) < dir.precision) body.insert(body.begin(), '0');
    }
    body.insert(0, prefix);
    if (negative)
        body.insert(body.begin(), '-');
    else if (dir.plus)
        body.insert(body.begin(), '+');
    else if (dir.space)
        body.insert(body.begin(), ' ');
    pad(out, body, dir, dir.precision < 0);
}

// Works on bytes, not runes. For "Hi", %x gives 4869, "% x" gives 48 69, %#x gives 0x4869 with one
// prefix for the whole, and "% #x" gives 0x48 0x69 with one for each byte.
void formatHexText(std::string& out, std::string_view text, const Directive& dir) {
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    const char* hex = dir.verb == 'X' ? upper : lower;
    std::string body;
    for (size_t i = 0; i < text.size(); ++i) {
        if (dir.space && i > 0) body += ' ';
        if (dir.sharp && (dir.space || i == 0)) body += dir.verb == 'X' ? "0X" : "0x";
        unsigned char c = static_cast<unsigned char>(text[i]);
        body += hex[c >> 4];
        body += hex[c & 15];
    }
    pad(out, body, dir, false);
}

void formatFloat(std::string& out, double v, const Directive& dir) {
    if (std::isnan(v) || std::isinf(v)) {
        // Spelled as Go does, never zero padded; NaN shows a sign only when asked.
        std::string body = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
        if (std::isnan(v) && (dir.plus || dir.space)) body.insert(0, dir.plus ? "+" : " ");
        if (!std::isnan(v) && v > 0 && dir.space && !dir.plus) body[0] = ' ';
        // pad fills with zeros whenever the flag is set, even for a non-numeric body, so the flag
        // is cleared in a copy.
        Directive spaces = dir;
        spaces.zero = false;
        pad(out, body, spaces, false);
        return;
    }
    char buf[512];
    std::to_chars_result r{};
    const bool upper = dir.verb == 'E' || dir.verb == 'G';
    switch (dir.verb) {
        case 'f':
        case 'F':
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                              dir.precision < 0 ? 6 : dir.precision);
            break;
        case 'e':
        case 'E':
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                              dir.precision < 0 ? 6 : dir.precision);
            break;
        default: {
            if (dir.precision >= 0) {
                r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, dir.precision);
                break;
            }
            // Shortest digits; the exponent form when the decimal exponent
            // is below -4 or at least 6.
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
            const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
            int exp10 = 0;
            const size_t e = sci.find('e');
            // from_chars rejects a leading plus, so it is stepped over, while a minus is kept:
            // e+05 reads as 5 and e-07 as -7.
            std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
            // The scientific text is replaced only inside the window: 123456 has exponent 5 and
            // prints as 123456, 1000000 has exponent 6 and stays 1e+06. Zero has exponent 0 and
            // prints as 0.
            if (exp10 >= -4 && exp10 < 6) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
            break;
        }
    }
    std::string body(buf, r.ptr);
    // Exponents have at least two digits, as in C.
    if (auto e = body.find('e'); e != std::string::npos && body.size() - e == 3) body.insert(e + 2, "0");
    if (upper)
        for (char& c : body)
            if (c == 'e') c = 'E';
    // The sign bit is tested rather than v < 0 because -0.0 already carries a minus from to_chars;
    // a plus in front would give +-0.
    if (!std::signbit(v)) {
        if (dir.plus)
            body.insert(body.begin(), '+');
        else if (dir.space)
            body.insert(body.begin(), ' ');
    }
    pad(out, body, dir, true);
}

void badVerb(std::string& out, const Directive& dir, const FormatArg& arg);

void formatText(std::string& out, std::string_view text, const Directive& dir, const FormatArg& arg) {
    switch (dir.verb) {
        case 's':
        case 'v': {
            std::string_view body = text;
            std::string cut;
            if (dir.precision >= 0) {
                cut = unicode::truncateRunes(text, static_cast<size_t>(dir.precision));
                body = cut;
            }
            pad(out, body, dir, false);
            return;
        }
        case 'q': pad(out, quote(text), dir, false); return;
        case 'x':
        case 'X': formatHexText(out, text, dir); return;
        default: badVerb(out, dir, arg);
    }
}

// Dispatches on the argument's kind first and the verb second; a pair without a rule goes to
// badVerb. %T is answered before that, as it needs only the type name and so fits each kind.
void formatValue(std::string& out, const Directive& dir, const FormatArg& arg) {
    if (dir.verb == 'T') {
        pad(out, arg.typeName(), dir, false);
        return;
    }
    switch (arg.kind()) {
        case FormatArg::Kind::Signed:
        case FormatArg::Kind::Unsigned:
        case FormatArg::Kind::Rune: {
            const bool isSigned = arg.kind() != FormatArg::Kind::Unsigned;
            const bool negative = isSigned && arg.asSigned() < 0;
            // Negation is done in unsigned arithmetic, where it is defined for the smallest value
            // too: INT64_MIN becomes 9223372036854775808, which int64_t cannot hold.
            const uint64_t magnitude = !isSigned  ? arg.asUnsigned()
                                       : negative ? 0 - static_cast<uint64_t>(arg.asSigned())
                                                  : static_cast<uint64_t>(arg.asSigned());
            switch (dir.verb) {
                case 'd':
                case 'v':
                case 'x':
                case 'X':
                case 'o':
                case 'O':
                case 'b': formatInteger(out, negative, magnitude, dir); return;
                case 'c': {
                    std::string body;
                    appendRune(body, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude));
                    pad(out, body, dir, false);
                    return;
                }
                case 'q':
                    pad(out, quoteRune(negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(magnitude)),
                        dir, false);
                    return;
                case 'U': {
                    std::string body = digits(magnitude, 16, true);
                    while (body.size() < 4) body.insert(body.begin(), '0');
                    pad(out, "U+" + body, dir, false);
                    return;
                }
                default: badVerb(out, dir, arg); return;
            }
        }
        case FormatArg::Kind::Float:
            switch (dir.verb) {
                case 'f':
                case 'F':
                case 'e':
                case 'E':
                case 'g':
                case 'G':
                case 'v': formatFloat(out, arg.asFloat(), dir); return;
                default: badVerb(out, dir, arg); return;
            }
        case FormatArg::Kind::Bool:
            if (dir.verb == 't' || dir.verb == 'v')
                pad(out, arg.asUnsigned() ? "true" : "false", dir, false);
            else
                badVerb(out, dir, arg);
            return;
        case FormatArg::Kind::Text:
        case FormatArg::Kind::TypeNamed: formatText(out, arg.asText(), dir, arg); return;
        case FormatArg::Kind::Error:
            // run lets %w through only for an errorf call, so here just the text is left to print;
            // the cause has been collected already.
            if (dir.verb == 'w') {
                pad(out, arg.asText(), dir, false);
                return;
            }
            formatText(out, arg.asText(), dir, arg);
            return;
    }
}

// Go prints a verb that does not fit its argument as %!verb(type=value).
void badVerb(std::string& out, const Directive& dir, const FormatArg& arg) {
    // The value is printed with a fresh Directive, so flags and width of the bad one have no
    // effect. Each kind accepts 'v', which is why the call back into formatValue cannot come here
    // again: %d with "abc" gives %!d(string=abc).
    out += "%!";
    appendRune(out, dir.verb);
    out += '(';
    out += arg.typeName();
    out += '=';
    Directive plain;
    plain.verb = 'v';
    formatValue(out, plain, arg);
    out += ')';
}

std::string run(std::string_view fmt, std::span<const FormatArg> args, std::vector<Error>* wrapped) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t argIndex = 0;
    size_t i = 0;
    while (i < fmt.size()) {
        size_t next = fmt.find('%', i);
        if (next == std::string_view::npos) {
            out.append(fmt.substr(i));
            break;
        }
        out.append(fmt.substr(i, next - i));
        i = next + 1;
        Directive dir;
        // Flags may come in any order and repeat. Minus beats zero whichever is written first, as
        // zeros on the right would change a number: it clears the zero flag and keeps a later 0
        // from setting it.
        for (; i < fmt.size(); ++i) {
            char c = fmt[i];
            if (c == '-') {
                dir.minus = true;
                dir.zero = false;
            } else if (c == '+')
                dir.plus = true;
            else if (c == '#')
                dir.sharp = true;
            else if (c == ' ')
                dir.space = true;
            else if (c == '0')
                dir.zero = !dir.minus;
            else
                break;
        }
        // The target stays untouched when no digit follows, which keeps -1 for an absent width.
        // The bound on n stops the reading before an int can overflow; digits beyond it are left
        // for the verb.
        auto number = [&](int& target) {
            size_t start = i;
            int n = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && n < 1000000) n = n * 10 + (fmt[i++] - '0');
            if (i > start) target = n;
        };
        number(dir.width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            dir.precision = 0;
            number(dir.precision);
        }
        if (i >= fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        size_t len = unicode::decodeUtf8(fmt.substr(i), dir.verb);
        i += len;
        if (dir.verb == '%') {
            out += '%';
            continue;
        }
        // Running out of arguments ends only this directive: "%d-%d" with 1 gives 1-%!d(MISSING).
        if (argIndex >= args.size()) {
            out += "%!";
            appendRune(out, dir.verb);
            out += "(MISSING)";
            continue;
        }
        const FormatArg& arg = args[argIndex++];
        if (dir.verb == 'w') {
            if (wrapped != nullptr && arg.kind() == FormatArg::Kind::Error) {
                wrapped->push_back(*arg.asError());
                formatValue(out, dir, arg);
            } else {
                // Only errorf may wrap, and only errors.
                badVerb(out, dir, arg);
            }
            continue;
        }
        formatValue(out, dir, arg);
    }
    if (argIndex < args.size()) {
        out += "%!(EXTRA ";
        for (size_t k = argIndex; k < args.size(); ++k) {
            if (k > argIndex) out += ", ";
            out += args[k].typeName();
            out += '=';
            Directive plain;
            plain.verb = 'v';
            formatValue(out, plain, args[k]);
        }
        out += ')';
    }
    return out;
}

void appendEscapedRune(std::string& out, char32_t r, char quoteChar) {
    // Checked ahead of isPrint, because these two are printable and would otherwise go out bare
    // and break the literal. Only the active quote is escaped: ' stays plain inside a
    // double-quoted text.
    if (r == static_cast<char32_t>(quoteChar) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (unicode::isPrint(r)) {
        appendRune(out, r);
        return;
    }
    static const char hex[] = "0123456789abcdef";
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < ' ' || r == 0x7f) {
        out += "\\x";
        out += hex[(r >> 4) & 15];
        out += hex[r & 15];
    } else if (r < 0x10000) {
        out += "\\u";
        // Shifts of 12, 8, 4 and 0 take one hex digit each, highest first, so 0x200b gives the
        // digits 200b; the longer form below starts at 28 for eight digits.
        for (int s = 12; s >= 0; s -= 4) out += hex[(r >> s) & 15];
    } else {
        out += "\\U";
        for (int s = 28; s >= 0; s -= 4) out += hex[(r >> s) & 15];
    }
}

}  // namespace

std::string formatv(std::string_view fmt, std::span<const FormatArg> args) { return run(fmt, args, nullptr); }

Error errorfv(std::string_view fmt, std::span<const FormatArg> args) {
    std::vector<Error> wrapped;
    std::string text = run(fmt, args, &wrapped);
    // Without a %w the result is a new error with its own identity and no causes, so two calls
    // with the same text do not compare as the same.
    if (wrapped.empty()) return Error::make(std::move(text));
    return Error::wrapping(std::move(text), std::move(wrapped));
}

std::string quote(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        char32_t r = 0;
        size_t len = unicode::decodeUtf8(text.substr(i), r);
        // The length tells a broken byte from a real kInvalid character in the text, which was
        // decoded from more than one byte.
        if (r == unicode::kInvalid && len == 1) {
            // A byte that is not valid UTF-8 is shown as it is, in hex.
            unsigned char b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            appendEscapedRune(out, r, '"');
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string quoteRune(char32_t code) {
    if (!unicode::isValidRune(code)) code = 0xFFFD;
    std::string out = "'";
    appendEscapedRune(out, code, '\'');
    out += '\'';
    return out;
}

}  // namespace orlix
