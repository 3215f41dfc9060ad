/*
 * Turns JSON text into an immutable tree and reads typed values out of it, with error texts
 * modelled on Go's. JsonValue::parse repairs invalid UTF-8, runs nlohmann's SAX parser over the
 * result and lets TreeBuilder collect the events into Nodes, which then move into a shared Doc. A
 * JsonValue is a pointer to one Node plus a share of that Doc, so values handed out by member,
 * members and elements keep the whole tree alive. The as* readers convert strictly: a wrong kind
 * or an out-of-range number becomes an error built by typeError.
 */
#include "internal/base/json_reader.h"

#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>

#include "internal/base/unicode.h"

namespace orlix {

namespace {

// Our own tree rather than nlohmann's: it keeps duplicate keys in document
// order (the last one wins, as in Go) and the literal text of every number,
// which Go's error messages quote and which keeps 64-bit values exact.
struct Node {
    // Other covers what has no exact 64-bit integer form: fractions, exponents such as 1e3, and
    // integers beyond 64 bits. The integer readers refuse it.
    enum class Number { Unsigned, Negative, Other };

    // The Null default is what lets a plain Node{} stand for a JSON null.
    JsonValue::Type type = JsonValue::Type::Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number's literal
    Number number = Number::Other;
    uint64_t unsignedValue = 0;
    int64_t negativeValue = 0;
    // keys[i] belongs to children[i]. The parser reports a key before its value, so during
    // building keys is one longer until that value is added.
    std::vector<std::string> keys;  // object keys, parallel to children
    std::vector<Node> children;     // array elements or object values
};

// Go refuses documents nested deeper than this; so do we, which also keeps
// the recursive destruction of the tree within the stack.
constexpr size_t kMaxDepth = 10000;

// Builds a Node tree from nlohmann's SAX events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(std::string_view input) : input_(input) {}

    Node root;
    std::string error;

    bool null() override { return add(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.type = JsonValue::Type::Bool;
        n.boolean = v;
        return add(std::move(n));
    }
    // The parser sends integers written with a minus sign here, so the non-negative case is -0,
    // stored as Unsigned 0.
    bool number_integer(number_integer_t v) override {
        Node n = number(std::to_string(v));
        if (v < 0) {
            n.number = Node::Number::Negative;
            n.negativeValue = v;
        } else {
            n.number = Node::Number::Unsigned;
            n.unsignedValue = static_cast<uint64_t>(v);
        }
        return add(std::move(n));
    }
    // JSON allows neither leading zeros nor a plus sign, so to_string gives back the digits as
    // written.
    bool number_unsigned(number_unsigned_t v) override {
        Node n = number(std::to_string(v));
        n.number = Node::Number::Unsigned;
        n.unsignedValue = v;
        return add(std::move(n));
    }
    // The double is dropped and only the literal kept; number() leaves the kind at Other.
    bool number_float(number_float_t, const string_t& literal) override { return add(number(literal)); }
    bool string(string_t& v) override {
        Node n;
        n.type = JsonValue::Type::Text;
        n.text = std::move(v);
        return add(std::move(n));
    }
    // Binary values do not occur in JSON text. Refusing without setting error would surface as
    // "invalid JSON".
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::Type::Object); }
    bool key(string_t& k) override {
        stack_.back()->keys.push_back(std::move(k));
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(JsonValue::Type::Array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // For "[1,x]" the parser stops after reading 4 characters, so the offset is 3 and the byte
    // quoted is 'x'. At the end of input the position lies past the last byte, which selects the
    // other message. Returning false ends the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        // `position` counts the characters read, the offending one included.
        const size_t at = position > 0 ? position - 1 : 0;
        if (at >= input_.size()) {
            error = "unexpected end of JSON input";
            return false;
        }
        error = "invalid character " + quoteByte(static_cast<unsigned char>(input_[at])) + " at offset " +
                std::to_string(at);
        return false;
    }

private:
    static Node number(std::string literal) {
        Node n;
        n.type = JsonValue::Type::Number;
        n.text = std::move(literal);
        return n;
    }
    // Printable ASCII is shown as it is, other bytes as two hex digits: a line feed becomes
    // '\x0a'.
    static std::string quoteByte(unsigned char c) {
        if (c == '\'') return "'\\''";
        if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
        static constexpr char hex[] = "0123456789abcdef";
        return std::string("'\\x") + hex[c >> 4] + hex[c & 0xF] + "'";
    }
    // With no container open the value is the document itself; otherwise it goes to the innermost
    // container, for an object under the key just pushed.
    bool add(Node n) {
        if (stack_.empty()) {
            root = std::move(n);
            return true;
        }
        stack_.back()->children.push_back(std::move(n));
        return true;
    }
    // The node is added to its parent first and its address taken afterwards, since add moves it
    // into place. 10000 nested containers are accepted and the next one is refused.
    bool open(JsonValue::Type type) {
        if (stack_.size() >= kMaxDepth) {
            error = "exceeded max depth";
            return false;
        }
        Node n;
        n.type = type;
        add(std::move(n));
        // Only the innermost open container grows, so pointers to the
        // containers on the stack stay valid.
        stack_.push_back(stack_.empty() ? &root : &stack_.back()->children.back());
        return true;
    }

    std::string_view input_;
    std::vector<Node*> stack_;
};

const Node& nodeOf(const void* p) { return *static_cast<const Node*>(p); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Go's key folding for ASCII field names: letters match either case, and the
// Kelvin sign and the long s match k and s.
bool foldEqual(std::string_view key, std::string_view field) {
    size_t i = 0, j = 0;
    while (i < key.size() && j < field.size()) {
        const char f = asciiLower(field[j]);
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x80) {
            if (asciiLower(char(c)) != f) return false;
            ++i;
        } else if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
            i += 3;
        } else if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {
            i += 2;
        } else {
            return false;
        }
        ++j;
    }
    return i == key.size() && j == field.size();
}

// An empty `where` gives "json: cannot unmarshal string into Go value of type bool"; otherwise
// `where` follows "into Go struct field".
Error typeError(std::string_view what, std::string_view where, std::string_view goType) {
    std::string text = "json: cannot unmarshal ";
    text += what;
    text += where.empty() ? " into Go value" : " into Go struct field ";
    text += where;
    text += " of type ";
    text += goType;
    return Error::make(std::move(text));
}

}  // namespace

struct JsonValue::Doc {
    Node root;
};

namespace {

// Go reads bytes that are not valid UTF-8 inside a text as U+FFFD where the
// parser here would refuse the document; replace them first. Outside texts
// the replacement is still a syntax error, as it is for Go.
std::optional<std::string> replaceInvalidUtf8(std::string_view text) {
    std::optional<std::string> out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t r = 0;
        const size_t n = unicode::decodeUtf8(text.substr(i), r);
        // A U+FFFD really present in the input takes three bytes, so the length of 1 tells a bad
        // byte from it.
        if (r == unicode::kInvalid && n == 1) {
            if (!out) out.emplace();
            out->append(text, copied, i - copied);
            *out += "\xEF\xBF\xBD";
            copied = i + 1;
        }
        i += n;
    }
    if (out) out->append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace

Result<JsonValue> JsonValue::parse(std::string_view original) {
    const std::optional<std::string> repaired = replaceInvalidUtf8(original);
    const std::string_view text = repaired ? std::string_view(*repaired) : original;
    auto doc = std::make_shared<Doc>();
    // The builder must see the same view the parser reads, because it looks up the offending byte
    // by the parser's position.
    TreeBuilder builder(text);
    try {
        // The last two arguments make text after the document an error and refuse comments.
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true,
                                       false)) {
            return fail(Error::make(builder.error.empty() ? "invalid JSON" : builder.error));
        }
    } catch (const std::exception& e) {
        return fail(Error::make(std::string("parse JSON: ") + e.what()));
    }
    doc->root = std::move(builder.root);
    // Taken only after the move, since the root now lives in doc.
    const void* root = &doc->root;
    return JsonValue(std::shared_ptr<const Doc>(std::move(doc)), root);
}

JsonValue::Type JsonValue::type() const { return nodeOf(node_).type; }

std::string_view JsonValue::typeName() const {
    switch (type()) {
        case Type::Null: return "null";
        case Type::Bool: return "bool";
        case Type::Number: return "number";
        case Type::Text: return "string";
        case Type::Array: return "array";
        case Type::Object: return "object";
    }
    return "value";
}

// Position outranks exactness: for {"size":1,"SIZE":2}, asking for "size" gives 2. The plain
// comparison is still needed for keys with other non-ASCII characters, which foldEqual rejects.
std::optional<JsonValue> JsonValue::member(std::string_view key) const {
    const Node& n = nodeOf(node_);
    if (n.type != Type::Object) return std::nullopt;
    // Go assigns every matching key in document order, so the last one wins.
    for (size_t i = n.keys.size(); i-- > 0;) {
        if (n.keys[i] == key || foldEqual(n.keys[i], key)) return JsonValue(doc_, &n.children[i]);
    }
    return std::nullopt;
}

// Duplicate keys all appear, in document order and unfolded, unlike in member. A value that is not
// an object gives an empty list.
std::vector<std::pair<std::string, JsonValue>> JsonValue::members() const {
    std::vector<std::pair<std::string, JsonValue>> out;
    const Node& n = nodeOf(node_);
    if (n.type != Type::Object) return out;
    out.reserve(n.keys.size());
    for (size_t i = 0; i < n.keys.size(); ++i) out.emplace_back(n.keys[i], JsonValue(doc_, &n.children[i]));
    return out;
}

std::vector<JsonValue> JsonValue::elements() const {
    std::vector<JsonValue> out;
    const Node& n = nodeOf(node_);
    if (n.type != Type::Array) return out;
    out.reserve(n.children.size());
    for (const Node& c : n.children) out.push_back(JsonValue(doc_, &c));
    return out;
}

// null is a mismatch here as in the other readers, so a caller that accepts null has to test
// type() first.
Result<bool> JsonValue::asBool(std::string_view where) const {
    const Node& n = nodeOf(node_);
    if (n.type != Type::Bool) return fail(typeError(typeName(), where, "bool"));
    return n.boolean;
}

Result<std::string> JsonValue::asText(std::string_view where) const {
    const Node& n = nodeOf(node_);
    if (n.type != Type::Text) return fail(typeError(typeName(), where, "string"));
    return n.text;
}

// A wrong kind is reported by its name, a bad number by its literal: with max 255, 256 gives
// "number 256", and so do -1 and 1.5 with theirs.
Result<uint64_t> JsonValue::asUnsigned(std::string_view where, std::string_view goType, uint64_t max) const {
    const Node& n = nodeOf(node_);
    if (n.type != Type::Number) return fail(typeError(typeName(), where, goType));
    if (n.number != Node::Number::Unsigned || n.unsignedValue > max)
        return fail(typeError("number " + n.text, where, goType));
    return n.unsignedValue;
}

Result<int64_t> JsonValue::asSigned(std::string_view where, std::string_view goType, int64_t min, int64_t max) const {
    const Node& n = nodeOf(node_);
    if (n.type != Type::Number) return fail(typeError(typeName(), where, goType));
    // max is tested for its sign before the cast, as a negative max would turn into a huge
    // unsigned limit.
    if (n.number == Node::Number::Unsigned && max >= 0 && n.unsignedValue <= static_cast<uint64_t>(max))
        return static_cast<int64_t>(n.unsignedValue);
    if (n.number == Node::Number::Negative && n.negativeValue >= min) return n.negativeValue;
    return fail(typeError("number " + n.text, where, goType));
}

// Checking the kind here means a reader is only built over an object; `record` serves as the Go
// type in the error.
Result<JsonObjectReader> JsonObjectReader::open(const JsonValue& value, std::string_view record) {
    if (value.type() != JsonValue::Type::Object) return fail(typeError(value.typeName(), "", record));
    return JsonObjectReader(value, record);
}

Error JsonObjectReader::mismatch(const JsonValue& v, const std::string& where, std::string_view goType) {
    return typeError(v.typeName(), where, goType);
}

}  // namespace orlix
