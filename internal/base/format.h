// Message formatting with the verbs our messages are written in:
// %d %s %q %v %w %x %X %c %T %% with flags, width and precision
// (%08x, %.2f, %5d). Output matches the Go fmt package for these verbs, so a
// message text can be pasted as it stands. A verb that does not fit its
// argument prints "%!verb(type=value)"; a missing argument "%!verb(MISSING)".
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/base/error.h"

namespace orlix {

// A character code. %q prints it as a quoted character literal ('C', '\x00'),
// %c as the character, %d as its number.
struct Rune {
    char32_t code;
};

// An argument printed by %T as the given name, and by %v as `value`.
struct TypeNamed {
    std::string_view name;
    std::string_view value;
};

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Float, Text, Bool, Rune, Error, TypeNamed };

    template <std::signed_integral T>
    requires(!std::same_as<T, char>) FormatArg(T v) : kind_(Kind::Signed), signed_(v), typeName_(signedName<T>()) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FormatArg(T v)
        : kind_(Kind::Unsigned), unsigned_(v), typeName_(unsignedName<T>()) {}
    FormatArg(double v) : kind_(Kind::Float), float_(v), typeName_("float64") {}
    FormatArg(bool v) : kind_(Kind::Bool), unsigned_(v ? 1 : 0), typeName_("bool") {}
    FormatArg(std::string_view v) : kind_(Kind::Text), text_(v), typeName_("string") {}
    FormatArg(const std::string& v) : FormatArg(std::string_view(v)) {}
    FormatArg(const char* v) : FormatArg(std::string_view(v)) {}
    FormatArg(Rune r) : kind_(Kind::Rune), signed_(r.code), typeName_("int32") {}
    FormatArg(const Error& e) : kind_(Kind::Error), error_(&e), typeName_("*errors.errorString") {}
    FormatArg(TypeNamed t) : kind_(Kind::TypeNamed), text_(t.value), typeName_(t.name) {}

    Kind kind() const { return kind_; }
    int64_t asSigned() const { return signed_; }
    uint64_t asUnsigned() const { return unsigned_; }
    double asFloat() const { return float_; }
    std::string_view asText() const { return kind_ == Kind::Error ? std::string_view(error_->text()) : text_; }
    const Error* asError() const { return error_; }
    std::string_view typeName() const { return typeName_; }

private:
    template <class T>
    static constexpr std::string_view signedName() {
        if constexpr (sizeof(T) == 1)
            return "int8";
        else if constexpr (sizeof(T) == 2)
            return "int16";
        else if constexpr (std::same_as<T, int>)
            return "int";
        else if constexpr (sizeof(T) == 4)
            return "int32";
        else
            return "int64";
    }
    template <class T>
    static constexpr std::string_view unsignedName() {
        if constexpr (sizeof(T) == 1)
            return "uint8";
        else if constexpr (sizeof(T) == 2)
            return "uint16";
        else if constexpr (sizeof(T) == 4)
            return "uint32";
        else
            return "uint64";
    }

    Kind kind_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    double float_ = 0;
    std::string_view text_;
    const Error* error_ = nullptr;
    std::string_view typeName_;
};

std::string formatv(std::string_view fmt, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return formatv(fmt, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Like format, and every error passed for a %w verb becomes a wrapped cause.
Error errorfv(std::string_view fmt, std::span<const FormatArg> args);

template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return errorfv(fmt, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Go's strconv quoting: a double-quoted text with escapes, and a
// single-quoted character literal.
std::string quote(std::string_view text);
std::string quoteRune(char32_t code);

}  // namespace orlix
