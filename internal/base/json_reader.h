// Reading JSON into records. Parsing is done by nlohmann/json behind this
// header. Object keys match a field's key exactly or otherwise without
// regard to letter case; when several keys match, the last one in the
// document wins, as in Go, where each key is assigned in turn. Unknown keys
// are ignored; a key holding null leaves the field as it was. Documents
// nested deeper than 10000 levels are refused. Type mismatches are errors in the manner of Go's
// decoder: "json: cannot unmarshal string into Go struct field
// Record.key of type uint64". A negative or fractional number read into an
// unsigned field, or a number out of the field's range, is such an error.
// Records read themselves with
//     static Result<T> readJson(const JsonValue&);
// built on JsonObjectReader.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace orlix {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, Text, Array, Object };

    // Parses a whole document; trailing bytes other than white space fail.
    static Result<JsonValue> parse(std::string_view text);

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    // The Go name of the JSON type for error texts: "string", "number", ...
    std::string_view typeName() const;

    // Object member by key, matched as described above.
    std::optional<JsonValue> member(std::string_view key) const;
    // Every object member in document order, duplicates included.
    std::vector<std::pair<std::string, JsonValue>> members() const;
    std::vector<JsonValue> elements() const;  // array elements, in order

    Result<bool> asBool(std::string_view where) const;
    Result<std::string> asText(std::string_view where) const;
    // Integers with Go's range and sign rules; `typeName` as Go spells the
    // field type ("uint64", "int64", "uint32", ...), used in errors.
    Result<uint64_t> asUnsigned(std::string_view where, std::string_view typeName, uint64_t max) const;
    Result<int64_t> asSigned(std::string_view where, std::string_view typeName, int64_t min, int64_t max) const;

private:
    struct Doc;
    JsonValue(std::shared_ptr<const Doc> doc, const void* node) : doc_(std::move(doc)), node_(node) {}
    std::shared_ptr<const Doc> doc_;
    const void* node_ = nullptr;  // a node of doc_
};

class JsonObjectReader {
public:
    // `record` is the record's name used in error texts.
    static Result<JsonObjectReader> open(const JsonValue& value, std::string_view record);

    template <class T>
    Status get(std::string_view key, T& out) const {
        std::optional<JsonValue> v = value_.member(key);
        if (!v || v->isNull()) return ok();
        auto r = read<T>(*v, where(key));
        if (!r) return fail(r.error());
        out = std::move(*r);
        return ok();
    }
    template <class T>
    Status get(std::string_view key, std::optional<T>& out) const {
        std::optional<JsonValue> v = value_.member(key);
        if (!v) return ok();
        if (v->isNull()) {
            out.reset();
            return ok();
        }
        auto r = read<T>(*v, where(key));
        if (!r) return fail(r.error());
        out = std::move(*r);
        return ok();
    }

    template <class T>
    static Result<T> read(const JsonValue& v, const std::string& where) {
        if constexpr (std::same_as<T, bool>)
            return v.asBool(where);
        else if constexpr (std::same_as<T, std::string>)
            return v.asText(where);
        else if constexpr (std::unsigned_integral<T>) {
            // GCC 12's std::expected has no transform().
            auto r = v.asUnsigned(where, unsignedName<T>(), std::numeric_limits<T>::max());
            if (!r) return fail(r.error());
            return static_cast<T>(*r);
        } else if constexpr (std::signed_integral<T>) {
            auto r = v.asSigned(where, signedName<T>(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
            if (!r) return fail(r.error());
            return static_cast<T>(*r);
        } else if constexpr (requires {
                                 typename T::value_type;
                                 typename T::allocator_type;
                             })
            return readList<typename T::value_type>(v, where);
        else
            return T::readJson(v);
    }

private:
    template <class E>
    static Result<std::vector<E>> readList(const JsonValue& v, const std::string& where) {
        if (v.type() != JsonValue::Type::Array) return fail(mismatch(v, where, "[]" + goTypeName<E>()));
        std::vector<E> out;
        for (const JsonValue& e : v.elements()) {
            if (e.isNull()) {
                out.emplace_back();
                continue;
            }
            auto r = read<E>(e, where);
            if (!r) return fail(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
    // The element type as Go would name it in an error; records may give
    // theirs as `static constexpr std::string_view kJsonTypeName`.
    template <class T>
    static std::string goTypeName() {
        if constexpr (std::same_as<T, bool>)
            return "bool";
        else if constexpr (std::same_as<T, std::string>)
            return "string";
        else if constexpr (std::unsigned_integral<T>)
            return std::string(unsignedName<T>());
        else if constexpr (std::signed_integral<T>)
            return std::string(signedName<T>());
        else if constexpr (requires {
                               typename T::value_type;
                               typename T::allocator_type;
                           })
            return "[]" + goTypeName<typename T::value_type>();
        else if constexpr (requires { T::kJsonTypeName; })
            return std::string(T::kJsonTypeName);
        else
            return "";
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
    template <class T>
    static constexpr std::string_view signedName() {
        if constexpr (sizeof(T) == 1)
            return "int8";
        else if constexpr (sizeof(T) == 2)
            return "int16";
        else if constexpr (sizeof(T) == 4)
            return "int32";
        else
            return "int64";
    }
    static Error mismatch(const JsonValue& v, const std::string& where, std::string_view goType);

    JsonObjectReader(JsonValue value, std::string_view record) : value_(std::move(value)), record_(record) {}
    std::string where(std::string_view key) const { return std::string(record_) + "." + std::string(key); }

    JsonValue value_;
    std::string_view record_;
};

}  // namespace orlix
