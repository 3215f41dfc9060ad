// Conversions of the values the provider hands over: integers of every
// width and signedness, decimal texts, and the types that are refused.
#include <gtest/gtest.h>

#include <limits>

#include "internal/engine/v1/wmi_values.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using platform::Variant;
using platform::VarType;

// Fields are in the order of the table's braces. Rows that succeed stop after want, and refused
// rows go on to give the full error text.
struct ConversionCase {
    const char* name;
    Variant value;
    std::optional<uint64_t> want;  // nullopt: an error is expected
    const char* wantError = "";
};

TEST(VariantValueToUint64, ConvertsOrRefusesEveryKind) {
    // The integer rows sit at the edges of their types. INT64_MIN has no positive counterpart in
    // 64 bits, so its text must come from the value itself and not from a negated copy. For texts,
    // the outer message quotes the input as given, " 12ab ", and the inner one the trimmed "12ab".
    // 18446744073709551616 is one above the maximum and must be reported as out of range, unlike a
    // text that is no number. Booleans and reals are refused, not rounded or read as 0 and 1.
    const ConversionCase cases[] = {
        {"ui1", Variant::unsignedOf(VarType::UI1, 200), 200},
        {"ui2", Variant::unsignedOf(VarType::UI2, 65535), 65535},
        {"ui4", Variant::unsignedOf(VarType::UI4, 4294967295u), 4294967295u},
        {"ui8 max", Variant::unsignedOf(VarType::UI8, UINT64_MAX), UINT64_MAX},
        {"uint", Variant::unsignedOf(VarType::UInt, 7), 7},
        {"i1", Variant::signedOf(VarType::I1, 127), 127},
        {"i2", Variant::signedOf(VarType::I2, 0), 0},
        {"i4", Variant::signedOf(VarType::I4, 2147483647), 2147483647},
        {"i8", Variant::signedOf(VarType::I8, INT64_MAX), uint64_t{INT64_MAX}},
        {"int", Variant::signedOf(VarType::Int, 42), 42},
        {"i1 negative", Variant::signedOf(VarType::I1, -1), std::nullopt, "negative value -1 cannot convert to uint64"},
        {"i4 negative", Variant::signedOf(VarType::I4, -5), std::nullopt, "negative value -5 cannot convert to uint64"},
        {"i8 min", Variant::signedOf(VarType::I8, INT64_MIN), std::nullopt,
         "negative value -9223372036854775808 cannot convert to uint64"},
        {"text", Variant::text("1048576"), 1048576},
        {"text zero with spaces", Variant::text("  0 \t"), 0},
        {"text 64-bit max", Variant::text("18446744073709551615"), UINT64_MAX},
        {"text not a number", Variant::text(" 12ab "), std::nullopt,
         "convert \" 12ab \" to uint64 failed: parse \"12ab\": invalid syntax"},
        {"text with sign", Variant::text("-1"), std::nullopt,
         "convert \"-1\" to uint64 failed: parse \"-1\": invalid syntax"},
        {"text too large", Variant::text("18446744073709551616"), std::nullopt,
         "convert \"18446744073709551616\" to uint64 failed: parse \"18446744073709551616\": value out of range"},
        {"empty text", Variant::text(""), std::nullopt, "convert \"\" to uint64 failed: parse \"\": invalid syntax"},
        {"bool", Variant::boolean(true), std::nullopt, "unsupported WMI value type VT_BOOL"},
        {"double", Variant::real(VarType::R8, 1.5), std::nullopt, "unsupported WMI value type VT_R8"},
        {"float", Variant::real(VarType::R4, 1.5), std::nullopt, "unsupported WMI value type VT_R4"},
        {"empty", Variant{}, std::nullopt, "unsupported WMI value type VT_EMPTY"},
        {"null", Variant::null(), std::nullopt, "unsupported WMI value type VT_NULL"},
        {"text list", Variant::texts({"1"}), std::nullopt, "unsupported WMI value type VT_ARRAY|VT_BSTR"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure below, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        auto got = variantValueToUint64(c.value);
        // Having a wanted number selects the success branch. Both branches check the state of the
        // result first, because the value and the error are not there at the same time.
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(*got, *c.want);
        } else {
            // The converted number is printed just when a row that should fail succeeds, which is
            // when it exists.
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().text(), c.wantError);
        }
    }
}

TEST(VariantValueToUint64, TextParseErrorStaysReachable) {
    auto got = variantValueToUint64(Variant::text("x"));
    ASSERT_FALSE(got);
    // The conversion error wraps the parse error, and callers can reach the cause through
    // unwrap(). It is checked for null before its text is read.
    ASSERT_NE(got.error().unwrap(), nullptr);
    // The cause carries its own text, without the "convert ... to uint64 failed" prefix of the
    // outer error.
    EXPECT_EQ(got.error().unwrap()->text(), "parse \"x\": invalid syntax");
}

TEST(SignedToUint64, SameRuleForEveryWidth) {
    // The narrow types are called directly here, without a Variant around them, so the template is
    // checked for each width. Each maximum has to come through unchanged, such as 127 for int8_t.
    EXPECT_EQ(signedToUint64<int8_t>(std::numeric_limits<int8_t>::max()).value(), 127u);
    EXPECT_EQ(signedToUint64<int16_t>(std::numeric_limits<int16_t>::max()).value(), 32767u);
    EXPECT_EQ(signedToUint64<int32_t>(0).value(), 0u);
    EXPECT_EQ(signedToUint64<int>(std::numeric_limits<int>::max()).value(), 2147483647u);
    // The largest signed value is about half of the unsigned range, so no nonnegative input can
    // overflow the result.
    EXPECT_EQ(signedToUint64<int64_t>(std::numeric_limits<int64_t>::max()).value(), 9223372036854775807u);

    // An int8_t is a character type to C++ streams, so the message must be made from a widened
    // number to read -128. It is also the type's minimum, whose negation doesn't fit in int8_t.
    EXPECT_EQ(signedToUint64<int8_t>(-128).error().text(), "negative value -128 cannot convert to uint64");
    EXPECT_EQ(signedToUint64<int16_t>(-2).error().text(), "negative value -2 cannot convert to uint64");
    EXPECT_EQ(signedToUint64<int32_t>(-3).error().text(), "negative value -3 cannot convert to uint64");
    EXPECT_EQ(signedToUint64<int>(-4).error().text(), "negative value -4 cannot convert to uint64");
    EXPECT_EQ(signedToUint64<int64_t>(-1).error().text(), "negative value -1 cannot convert to uint64");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
