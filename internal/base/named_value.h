// A member of a closed set (an enum) as a file names it. Files are read
// before anything checks them, and a name outside the set is refused later,
// at the moment the user expects that refusal and with the name as written;
// files that echo a request keep its bytes. So the value keeps the text it
// was read from beside what that text names.
//
// `Parse` turns a text into a member (or nothing); `Name` prints a member the
// one way files spell it. A value made from a member carries that spelling.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace orlix {

template <class E, std::optional<E> (*Parse)(std::string_view), std::string_view (*Name)(E)>
class NamedValue {
public:
    NamedValue() = default;
    NamedValue(E value) : value_(value), text_(Name(value)) {}
    NamedValue(std::string text) : value_(Parse(text)), text_(std::move(text)) {}
    NamedValue(std::string_view text) : NamedValue(std::string(text)) {}
    NamedValue(const char* text) : NamedValue(std::string(text)) {}

    // The member the text names; nothing for an empty or unknown text.
    std::optional<E> value() const { return value_; }
    bool is(E value) const { return value_ == value; }
    // The text as read, or the member's name.
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    bool operator==(const NamedValue&) const = default;
    friend bool operator==(const NamedValue& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const NamedValue& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const NamedValue& a, const char* b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& os, const NamedValue& v) { return os << v.text_; }

private:
    std::optional<E> value_;
    std::string text_;
};

}  // namespace orlix
