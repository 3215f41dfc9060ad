// The file is decoded into characters that remember their byte offsets, read
// as XML by a small well-formedness scanner (enough XML to know markup from
// text, not a validating parser), and rewritten by replacing the byte ranges
// of the matching offsets' digits, encoded as the file is.
#include "internal/engine/v1/winre_location.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/unicode.h"

namespace orlix::engine {

namespace {

enum class winreEncoding { Utf8, Utf16LE, Utf16BE };

// The characters of the file and where each starts; `at` has one more entry,
// the end of the file.
struct winreText {
    winreEncoding encoding = winreEncoding::Utf8;
    std::u32string chars;
    std::vector<size_t> at;
};

std::expected<winreText, std::string> decodeWinreText(std::string_view file) {
    if (file.empty()) return std::unexpected("is empty");
    if (file.size() > winreConfigMaxBytes)
        return std::unexpected(format("is larger than %d bytes", winreConfigMaxBytes));
    winreText t;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(file[k]); };
    size_t pos = 0;
    if (file.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        pos = 3;
    } else if (file.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        t.encoding = winreEncoding::Utf16LE;
        pos = 2;
    } else if (file.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        t.encoding = winreEncoding::Utf16BE;
        pos = 2;
    }
    auto nul = [&](size_t k) {
        return std::unexpected(format("holds a NUL character at byte %d (UTF-16 without a byte order mark?)", k));
    };
    if (t.encoding == winreEncoding::Utf8) {
        while (pos < file.size()) {
            char32_t r = 0;
            const size_t n = unicode::decodeUtf8(file.substr(pos), r);
            if (r == unicode::kInvalid && n == 1) return std::unexpected(format("is not valid UTF-8 at byte %d", pos));
            if (r == 0) return nul(pos);
            t.chars.push_back(r);
            t.at.push_back(pos);
            pos += n;
        }
    } else {
        if ((file.size() - pos) % 2 != 0) return std::unexpected("is UTF-16 text of an odd number of bytes");
        const bool le = t.encoding == winreEncoding::Utf16LE;
        auto unit = [&](size_t k) -> char32_t {
            return le ? (byte(k) | byte(k + 1) << 8) : (byte(k) << 8 | byte(k + 1));
        };
        while (pos < file.size()) {
            char32_t u = unit(pos);
            size_t n = 2;
            if (u >= 0xDC00 && u <= 0xDFFF) return std::unexpected(format("is not valid UTF-16 at byte %d", pos));
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (pos + 4 > file.size()) return std::unexpected(format("is not valid UTF-16 at byte %d", pos));
                const char32_t low = unit(pos + 2);
                if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(format("is not valid UTF-16 at byte %d", pos));
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                n = 4;
            }
            if (u == 0) return nul(pos);
            t.chars.push_back(u);
            t.at.push_back(pos);
            pos += n;
        }
    }
    t.at.push_back(file.size());
    return t;
}

bool isXmlSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameStart(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(char32_t c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A half-open range of characters.
struct span32 {
    size_t begin = 0;
    size_t end = 0;
};

struct winreAttribute {
    span32 name;
    span32 value;
};

// The digits to replace and the element they belong to.
struct winreEdit {
    span32 digits;
    span32 element;
};

// Reads the document once, collecting the offsets that name the old place.
class winreScanner {
public:
    winreScanner(const winreText& text, std::string_view diskGuid, uint64_t oldOffset, uint64_t newOffset)
        : c_(text.chars), at_(text.at), diskGuid_(diskGuid), oldOffset_(oldOffset), newOffset_(newOffset) {}

    // Empty when the document is well-formed; otherwise why it is not.
    std::string scan() {
        while (i_ < c_.size()) {
            std::string err = c_[i_] == '<' ? markup() : text();
            if (!err.empty()) return err;
        }
        if (!seenRoot_) return malformed("no root element");
        if (!open_.empty())
            return format("is not well-formed XML (element <%s> is not closed at the end of the file)",
                          utf8(open_.back()));
        return {};
    }

    const std::vector<winreEdit>& edits() const { return edits_; }
    // Elements that name the partition at its new place already.
    size_t namingNew() const { return namingNew_; }
    std::string utf8(span32 s) const {
        std::string out;
        for (size_t k = s.begin; k < s.end; ++k) unicode::appendUtf8(out, c_[k]);
        return out;
    }

private:
    std::string malformed(std::string_view what) const {
        return format("is not well-formed XML (%s at byte %d)", what, at_[std::min(i_, c_.size())]);
    }
    bool startsWith(std::u32string_view s) const { return std::u32string_view(c_).substr(i_).starts_with(s); }
    std::u32string_view view(span32 s) const { return std::u32string_view(c_).substr(s.begin, s.end - s.begin); }
    bool is(span32 s, std::string_view ascii) const {
        if (s.end - s.begin != ascii.size()) return false;
        for (size_t k = 0; k < ascii.size(); ++k)
            if (c_[s.begin + k] != static_cast<unsigned char>(ascii[k])) return false;
        return true;
    }
    void skipSpace() {
        while (i_ < c_.size() && isXmlSpace(c_[i_])) ++i_;
    }
    span32 name() {
        span32 s{i_, i_};
        if (i_ >= c_.size() || !isNameStart(c_[i_])) return s;
        while (i_ < c_.size() && isNameChar(c_[i_])) ++i_;
        s.end = i_;
        return s;
    }
    // Moves past `terminator`, searching from the current position.
    bool skipPast(std::u32string_view terminator) {
        const size_t found = std::u32string_view(c_).find(terminator, i_);
        if (found == std::u32string_view::npos) return false;
        i_ = found + terminator.size();
        return true;
    }

    std::string text() {
        const size_t next = std::u32string_view(c_).find(U'<', i_);
        const size_t end = next == std::u32string_view::npos ? c_.size() : next;
        if (open_.empty())
            for (; i_ < end; ++i_)
                if (!isXmlSpace(c_[i_]))
                    return malformed(seenRoot_ ? "text after the root element" : "text before the root element");
        i_ = end;
        return {};
    }

    std::string markup() {
        if (startsWith(U"<?")) {
            i_ += 2;
            return skipPast(U"?>") ? std::string() : malformed("unterminated processing instruction");
        }
        if (startsWith(U"<!--")) {
            i_ += 4;
            return skipPast(U"-->") ? std::string() : malformed("unterminated comment");
        }
        if (startsWith(U"<![CDATA[")) {
            if (open_.empty()) return malformed("CDATA outside the root element");
            i_ += 9;
            return skipPast(U"]]>") ? std::string() : malformed("unterminated CDATA section");
        }
        if (startsWith(U"<!")) return declaration();
        if (startsWith(U"</")) return endTag();
        return startTag();
    }

    // <!DOCTYPE ...>, with an internal subset in brackets and quoted texts.
    std::string declaration() {
        if (seenRoot_) return malformed("declaration after the start of the root element");
        int depth = 0;
        char32_t quote = 0;
        for (i_ += 2; i_ < c_.size(); ++i_) {
            const char32_t ch = c_[i_];
            if (quote != 0) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '[') {
                ++depth;
            } else if (ch == ']') {
                --depth;
            } else if (ch == '>' && depth <= 0) {
                ++i_;
                return {};
            }
        }
        return malformed("unterminated declaration");
    }

    std::string endTag() {
        i_ += 2;
        const span32 n = name();
        if (n.begin == n.end) return malformed("end tag without a name");
        skipSpace();
        if (i_ >= c_.size() || c_[i_] != '>') return malformed("unterminated end tag");
        if (open_.empty()) return malformed(format("end tag </%s> without a start tag", utf8(n)));
        if (view(open_.back()) != view(n))
            return malformed(format("end tag </%s> closes <%s>", utf8(n), utf8(open_.back())));
        open_.pop_back();
        ++i_;
        return {};
    }

    std::string startTag() {
        ++i_;
        const span32 element = name();
        if (element.begin == element.end) return malformed("'<' not followed by a name");
        if (seenRoot_ && open_.empty()) return malformed("a second root element");
        seenRoot_ = true;
        std::vector<winreAttribute> attributes;
        std::unordered_set<std::u32string_view> names;
        for (;;) {
            const size_t before = i_;
            skipSpace();
            if (i_ >= c_.size()) return malformed(format("unterminated start tag <%s>", utf8(element)));
            if (c_[i_] == '>') {
                ++i_;
                open_.push_back(element);
                break;
            }
            if (startsWith(U"/>")) {
                i_ += 2;
                break;
            }
            if (i_ == before) return malformed(format("no blank before an attribute of <%s>", utf8(element)));
            winreAttribute a;
            a.name = name();
            if (a.name.begin == a.name.end) return malformed(format("unexpected character in <%s>", utf8(element)));
            if (!names.insert(view(a.name)).second)
                return malformed(format("attribute %s given twice in <%s>", utf8(a.name), utf8(element)));
            skipSpace();
            if (i_ >= c_.size() || c_[i_] != '=')
                return malformed(format("attribute %s without a value", utf8(a.name)));
            ++i_;
            skipSpace();
            if (i_ >= c_.size() || (c_[i_] != '"' && c_[i_] != '\''))
                return malformed(format("value of attribute %s not quoted", utf8(a.name)));
            const char32_t quote = c_[i_++];
            a.value.begin = i_;
            while (i_ < c_.size() && c_[i_] != quote) {
                if (c_[i_] == '<') return malformed(format("'<' in the value of attribute %s", utf8(a.name)));
                ++i_;
            }
            if (i_ >= c_.size()) return malformed(format("unterminated value of attribute %s", utf8(a.name)));
            a.value.end = i_++;
            attributes.push_back(a);
        }
        match(element, attributes);
        return {};
    }

    // The digits of an offset value and the number they spell; nothing for
    // a value that is no decimal number of 64 bits.
    std::optional<std::pair<span32, uint64_t>> offsetDigits(span32 value) const {
        while (value.begin < value.end && isXmlSpace(c_[value.begin])) ++value.begin;
        while (value.end > value.begin && isXmlSpace(c_[value.end - 1])) --value.end;
        if (value.begin == value.end || value.end - value.begin > 20) return std::nullopt;
        uint64_t n = 0;
        for (size_t k = value.begin; k < value.end; ++k) {
            const char32_t d = c_[k];
            if (d < '0' || d > '9') return std::nullopt;
            const uint64_t digit = d - '0';
            if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        return std::pair{value, n};
    }

    void match(span32 element, const std::vector<winreAttribute>& attributes) {
        const winreAttribute* offset = nullptr;
        const winreAttribute* guid = nullptr;
        for (const winreAttribute& a : attributes) {
            if (is(a.name, "offset")) offset = &a;
            if (is(a.name, "guid")) guid = &a;
        }
        if (offset == nullptr || guid == nullptr || diskGuid_.empty()) return;
        if (normalizeWinreGuid(utf8(guid->value)) != diskGuid_) return;
        const auto digits = offsetDigits(offset->value);
        if (!digits) return;
        if (digits->second == oldOffset_) {
            edits_.push_back({digits->first, element});
        } else if (digits->second == newOffset_) {
            ++namingNew_;
        }
    }

    const std::u32string& c_;
    const std::vector<size_t>& at_;
    const std::string diskGuid_;  // normalized; empty matches nothing
    const uint64_t oldOffset_;
    const uint64_t newOffset_;
    size_t i_ = 0;
    size_t namingNew_ = 0;
    bool seenRoot_ = false;
    std::vector<span32> open_;  // names of the open elements, outermost first
    std::vector<winreEdit> edits_;
};

// `digits` as the file's encoding writes them.
std::string encodeAscii(std::string_view digits, winreEncoding encoding) {
    if (encoding == winreEncoding::Utf8) return std::string(digits);
    std::string out;
    for (char d : digits) {
        if (encoding == winreEncoding::Utf16LE) {
            out += d;
            out += '\0';
        } else {
            out += '\0';
            out += d;
        }
    }
    return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string normalizeWinreGuid(std::string_view text) {
    while (!text.empty() && isXmlSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return {};
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? ch != '-' : !isHex(ch)) return {};
        out += ch;
    }
    return out;
}

WinreLocationRewrite rewriteWinreLocation(std::string_view file, std::string_view diskGuid, uint64_t oldOffset,
                                          uint64_t newOffset) {
    WinreLocationRewrite out;
    auto text = decodeWinreText(file);
    if (!text) {
        out.why = std::move(text.error());
        return out;
    }
    const std::string guid = normalizeWinreGuid(diskGuid);
    winreScanner scanner(*text, guid, oldOffset, newOffset);
    if (std::string err = scanner.scan(); !err.empty()) {
        out.why = std::move(err);
        return out;
    }
    out.status = WinreRewriteStatus::NotNamed;
    if (guid.empty()) {
        out.why = format("cannot name the disk %q, which has no GPT GUID", diskGuid);
        return out;
    }
    if (oldOffset == newOffset) {
        out.why = scanner.edits().empty() ? format("names no partition at offset %d on disk {%s}", oldOffset, guid)
                                          : format("already names offset %d, where the partition still is", oldOffset);
        return out;
    }
    if (scanner.edits().empty()) {
        // What a second run finds after the first one's rewrite.
        out.why = scanner.namingNew() != 0
                      ? format("already names the partition at its new offset %d on disk {%s}", newOffset, guid)
                      : format("names no partition at offset %d on disk {%s}", oldOffset, guid);
        return out;
    }
    const std::string digits = encodeAscii(format("%d", newOffset), text->encoding);
    size_t copied = 0;
    for (const winreEdit& e : scanner.edits()) {
        const size_t from = text->at[e.digits.begin];
        out.bytes.append(file.substr(copied, from - copied));
        out.bytes += digits;
        copied = text->at[e.digits.end];
        out.elements.push_back(scanner.utf8(e.element));
    }
    out.bytes.append(file.substr(copied));
    out.status = WinreRewriteStatus::Rewritten;
    return out;
}

}  // namespace orlix::engine
