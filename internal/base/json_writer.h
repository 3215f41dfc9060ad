// The canonical JSON writer. Output is byte-identical to Go's encoding/json
// Marshal (compact) and MarshalIndent(v, "", "  ") (indented): keys in the
// order they are written, HTML-safe escaping of < > &, U+2028 and U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, empty objects and arrays as {}
// and []. No newline follows the closing brace; callers add one where a file
// format wants it. Records write themselves with a member
//     void writeJson(JsonWriter&) const;
// which calls beginObject, the key helpers, and endObject.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix {

enum class JsonStyle { Compact, Indented };

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::Compact) : style_(style) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value inside an object.
    void key(std::string_view name);

    void null();
    void value(bool v);
    void value(int64_t v);
    void value(uint64_t v);
    // Shortest text that reads back as the same double, in Go's choice of
    // plain or exponent form. NaN and infinities, which JSON cannot carry,
    // are written as null.
    void value(double v);
    void value(std::string_view v);
    void value(const std::string& v) { value(std::string_view(v)); }
    void value(const char* v) { value(std::string_view(v)); }
    template <std::integral T>
    requires(!std::same_as<T, bool>) void value(T v) {
        if constexpr (std::is_signed_v<T>)
            value(static_cast<int64_t>(v));
        else
            value(static_cast<uint64_t>(v));
    }
    template <class T>
    requires requires(const T& t, JsonWriter& w) { t.writeJson(w); }
    void value(const T& record) { record.writeJson(*this); }
    template <class T>
    void value(const std::vector<T>& list) {
        beginArray();
        for (const T& item : list) value(item);
        endArray();
    }

    // Always written.
    template <class T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }
    // Written as null when absent.
    template <class T>
    void fieldOrNull(std::string_view name, const std::optional<T>& v) {
        key(name);
        if (v)
            value(*v);
        else
            null();
    }
    // Left out when absent; written (even when 0 or empty) when present.
    template <class T>
    void fieldIfPresent(std::string_view name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }
    // Left out when empty: "", 0, 0.0, false, an empty list, or absent.
    template <class T>
    void fieldOmitEmpty(std::string_view name, const T& v) {
        if (!isEmptyValue(v)) field(name, v);
    }
    template <class T>
    void fieldOmitEmpty(std::string_view name, const std::optional<T>& v) {
        if (v) field(name, *v);
    }

    const std::string& str() const& { return out_; }
    std::string str() && { return std::move(out_); }

private:
    template <class T>
    static bool isEmptyValue(const T& v) {
        if constexpr (std::same_as<T, bool>)
            return !v;
        else if constexpr (std::integral<T> || std::floating_point<T>)
            return v == 0;
        else if constexpr (requires { v.empty(); })
            return v.empty();
        else
            return false;
    }
    void beforeValue();
    void newline();

    JsonStyle style_;
    std::string out_;
    // One entry per open object or array: how many members it has so far.
    std::vector<size_t> counts_;
    bool afterKey_ = false;
};

// Appends `text` as a JSON string literal with the escaping described above.
void appendJsonString(std::string& out, std::string_view text);

template <class T>
std::string toJson(const T& v, JsonStyle style = JsonStyle::Compact) {
    JsonWriter w(style);
    w.value(v);
    return std::move(w).str();
}

}  // namespace orlix
