/*
 * Parses the part of WQL the lab answers, SELECT and ASSOCIATORS OF, and builds the WBEM error
 * texts. parseWql first lets Lexer cut the whole text into tokens, then Parser walks them with one
 * index. Both report failure as nullopt, which parseWql turns into a single invalid-query error
 * without a position. The list must finish with an End token, since Parser looks at the current
 * token without a bounds check.
 */
#include "internal/platform/lab/wql.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "internal/base/format.h"

namespace orlix::lab {

namespace {

// The kind keeps quoted text apart from names, so a quoted 'FROM' is never taken for the keyword.
struct Token {
    enum class Kind { Name, Number, Text, Punct, End };
    Kind kind = Kind::End;
    std::string text;  // name, digits, unescaped text or the punctuation character
};

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // nullopt means text that can't be a token; the end of input is a token of its own, and
    // further calls return it again.
    std::optional<Token> next() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ >= s_.size()) return Token{Token::Kind::End, ""};
        char c = s_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            return Token{Token::Kind::Name, std::string(s_.substr(start, pos_ - start))};
        }
        // A minus sign belongs to the number, so -5 is one token and a lone "-" an error. The
        // range is checked later, in Parser's value.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            size_t start = pos_++;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            std::string digits(s_.substr(start, pos_ - start));
            if (digits == "-") return std::nullopt;
            return Token{Token::Kind::Number, digits};
        }
        if (c == '"' || c == '\'') {
            char quote = c;
            std::string out;
            // Only the quote that opened the text closes it, so "it's" needs no escape. A
            // backslash must precede a backslash or a quote: "C:\\dir" reads as C:\dir, while
            // "C:\dir" is refused because of \d.
            for (++pos_; pos_ < s_.size(); ++pos_) {
                char d = s_[pos_];
                if (d == '\\') {
                    if (pos_ + 1 >= s_.size()) return std::nullopt;
                    char e = s_[pos_ + 1];
                    if (e != '\\' && e != '"' && e != '\'') return std::nullopt;
                    out += e;
                    // Steps over the escaped character, so that an escaped quote doesn't close the
                    // text; the loop then moves on as usual.
                    ++pos_;
                } else if (d == quote) {
                    ++pos_;
                    return Token{Token::Kind::Text, out};
                } else {
                    out += d;
                }
            }
            return std::nullopt;  // unterminated
        }
        if (c == ',' || c == '*' || c == '=' || c == '{' || c == '}' || c == '.') {
            ++pos_;
            return Token{Token::Kind::Punct, std::string(1, c)};
        }
        // Any other character, such as < or (, makes the query invalid, which leaves = as the one
        // comparison.
        return std::nullopt;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// Recursive descent over the tokens. The small helpers advance only on a match, so a failed try
// leaves the index in place for the next alternative. None steps past End, which keeps peek in
// range.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    std::optional<WqlQuery> parse() {
        if (keyword("SELECT")) return select();
        if (keyword("ASSOCIATORS")) return associators();
        return std::nullopt;
    }

private:
    const Token& peek() const { return t_[i_]; }
    bool keyword(std::string_view k) {
        if (peek().kind == Token::Kind::Name && equalFold(peek().text, k)) {
            ++i_;
            return true;
        }
        return false;
    }
    bool punct(char c) {
        if (peek().kind == Token::Kind::Punct && peek().text[0] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::optional<std::string> name() {
        if (peek().kind != Token::Kind::Name) return std::nullopt;
        return t_[i_++].text;
    }
    bool atEnd() const { return peek().kind == Token::Kind::End; }

    std::optional<WqlValue> value() {
        const Token& t = peek();
        WqlValue v;
        if (t.kind == Token::Kind::Text) {
            v.isText = true;
            v.text = t.text;
        } else if (t.kind == Token::Kind::Number) {
            // The whole token must convert; a number too large for the field makes the query
            // invalid instead of being cut off.
            auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v.number);
            if (ec != std::errc() || p != t.text.data() + t.text.size()) return std::nullopt;
        } else {
            return std::nullopt;
        }
        ++i_;
        return v;
    }

    std::optional<WqlQuery> select() {
        WqlQuery q;
        q.kind = WqlQuery::Kind::Select;
        // After * the property list stays empty, which is how a caller can tell "all properties"
        // from a named list.
        if (!punct('*')) {
            do {
                auto n = name();
                // Refusing FROM as a property name makes "SELECT FROM X" and "SELECT a, FROM X"
                // invalid at this point.
                if (!n || equalFold(*n, "FROM")) return std::nullopt;
                q.properties.push_back(*n);
            } while (punct(','));
        }
        if (!keyword("FROM")) return std::nullopt;
        auto cls = name();
        if (!cls) return std::nullopt;
        q.className = *cls;
        if (keyword("WHERE")) {
            do {
                auto prop = name();
                if (!prop || !punct('=')) return std::nullopt;
                auto v = value();
                if (!v) return std::nullopt;
                q.where.push_back({*prop, *v});
            } while (keyword("AND"));
        }
        // Leftover tokens, such as an OR after a condition, invalidate the query instead of being
        // ignored.
        if (!atEnd()) return std::nullopt;
        return q;
    }

    std::optional<WqlQuery> associators() {
        WqlQuery q;
        q.kind = WqlQuery::Kind::Associators;
        if (!keyword("OF") || !punct('{')) return std::nullopt;
        auto cls = name();
        if (!cls || !punct('.')) return std::nullopt;
        auto key = name();
        if (!key || !punct('=')) return std::nullopt;
        // The key's value must be quoted; a number isn't accepted here.
        if (peek().kind != Token::Kind::Text) return std::nullopt;
        q.sourceValue = t_[i_++].text;
        if (!punct('}')) return std::nullopt;
        q.sourceClass = *cls;
        q.sourceKey = *key;
        if (keyword("WHERE")) {
            // Filters follow one another without AND and in any order, as in WHERE AssocClass=A
            // ResultClass=B. If one is repeated, the last counts.
            while (!atEnd()) {
                auto which = name();
                if (!which || !punct('=')) return std::nullopt;
                auto target = name();
                if (!target) return std::nullopt;
                if (equalFold(*which, "AssocClass"))
                    q.assocClass = *target;
                else if (equalFold(*which, "ResultClass"))
                    q.resultClass = *target;
                else
                    return std::nullopt;
            }
        }
        if (!atEnd()) return std::nullopt;
        return q;
    }

    std::vector<Token> t_;
    size_t i_ = 0;
};

}  // namespace

Error invalidQuery() { return Error::make("ExecQuery: Invalid query (0x80041017)"); }
Error invalidClass() { return Error::make("ExecQuery: Invalid class (0x80041010)"); }
Error invalidNamespace() { return Error::make("ConnectServer: Invalid namespace (0x8004100e)"); }
Error genericFailure(std::string_view call) { return errorf("%s: Generic failure (0x80041001)", call); }
Error notFound(std::string_view call) { return errorf("%s: Not found (0x80041002)", call); }

// Looks a configured code up in a fixed list; any other code gives nullopt. For "ExecQuery" and
// 0x80041002 the text equals that of notFound.
std::optional<Error> wbemFailure(std::string_view call, std::string_view hresult) {
    static constexpr std::pair<std::string_view, std::string_view> kFailures[] = {
        {"0x80041001", "Generic failure"},
        {"0x80041002", "Not found"},
        {"0x80041003", "Access denied"},
        {"0x80041004", "Provider failure"}};
    for (const auto& [code, text] : kFailures)
        if (equalFold(code, hresult)) return errorf("%s: %s (%s)", call, text, code);
    return std::nullopt;
}

// The lengths are compared first because std::equal reads as many characters from b as a has.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Inverse of the Lexer's unescaping for double-quoted text: a\b becomes a\\b. Single quotes pass
// unchanged, so the result must be placed between double quotes.
std::string escapeWql(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

Result<WqlQuery> parseWql(std::string_view text) {
    Lexer lexer(text);
    std::vector<Token> tokens;
    for (;;) {
        auto t = lexer.next();
        if (!t) return fail(invalidQuery());
        // End is stored before the loop stops, as Parser relies on it.
        tokens.push_back(*t);
        if (t->kind == Token::Kind::End) break;
    }
    auto q = Parser(std::move(tokens)).parse();
    if (!q) return fail(invalidQuery());
    return *q;
}

}  // namespace orlix::lab
