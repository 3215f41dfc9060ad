/*
 * Converts a platform variant to an unsigned 64-bit number or an error. The type tag chooses the
 * path: unsigned tags read the payload directly, signed tags first narrow it to their own width
 * and then refuse negatives, and texts go to the decimal parser. A tag outside these groups, or a
 * payload that does not fit its tag, ends as an unsupported type.
 */
#include "internal/engine/v1/wmi_values.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace orlix::engine {

using platform::Variant;
using platform::VarType;

namespace {

TypeNamed typeOf(const Variant& v) { return TypeNamed{platform::varTypeName(v.type), ""}; }

Result<uint64_t> parseDecimalUint64(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // from_chars stops at the first character it cannot use, so "12ab" is caught by ptr != end,
    // and "-5" is invalid for an unsigned target. An overflowing number with trailing letters also
    // counts as bad syntax, because this test comes first.
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end)
        return fail(errorf("parse %q: invalid syntax", text));
    // Only pure digits get here, such as "18446744073709551616", one above the maximum.
    if (ec == std::errc::result_out_of_range) return fail(errorf("parse %q: value out of range", text));
    return value;
}

// The integer payload of a variant, whichever of the two integer slots the
// platform used for it.
template <class T>
std::optional<T> integerPayload(const Variant& v) {
    // The cast to T restores the sign of a value kept in the unsigned slot: 255 read as int8_t
    // becomes -1, which signedToUint64 then refuses.
    if (auto* u = std::get_if<uint64_t>(&v.payload)) return static_cast<T>(*u);
    if (auto* s = std::get_if<int64_t>(&v.payload)) return static_cast<T>(*s);
    return std::nullopt;
}

template <std::signed_integral T>
Result<uint64_t> signedPayloadToUint64(const Variant& v) {
    auto payload = integerPayload<T>(v);
    if (!payload) return fail(errorf("unsupported WMI value type %T", typeOf(v)));
    return signedToUint64<T>(*payload);
}

Result<uint64_t> unsignedPayload(const Variant& v) {
    if (auto* u = std::get_if<uint64_t>(&v.payload)) return *u;
    // A platform that filled the signed slot for an unsigned type still must
    // not turn a negative number into a huge size.
    if (auto* s = std::get_if<int64_t>(&v.payload)) return signedToUint64(*s);
    return fail(errorf("unsupported WMI value type %T", typeOf(v)));
}

}  // namespace

Result<uint64_t> variantValueToUint64(const Variant& value) {
    switch (value.type) {
        case VarType::UI1:
        case VarType::UI2:
        case VarType::UI4:
        case VarType::UI8:
        case VarType::UInt: return unsignedPayload(value);
        case VarType::I1: return signedPayloadToUint64<int8_t>(value);
        case VarType::I2: return signedPayloadToUint64<int16_t>(value);
        case VarType::I4: return signedPayloadToUint64<int32_t>(value);
        case VarType::I8: return signedPayloadToUint64<int64_t>(value);
        case VarType::Int: return signedPayloadToUint64<int>(value);
        case VarType::Bstr: {
            const auto* text = std::get_if<std::string>(&value.payload);
            // Leaving the switch leads to the unsupported type error at the end.
            if (text == nullptr) break;
            auto parsed = parseDecimalUint64(trimSpace(*text));
            if (!parsed) return fail(errorf("convert %q to uint64 failed: %w", *text, parsed.error()));
            return *parsed;
        }
        default: break;
    }
    return fail(errorf("unsupported WMI value type %T", typeOf(value)));
}

}  // namespace orlix::engine
