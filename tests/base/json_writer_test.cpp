/*
 * Writes values, strings and whole records as JSON and compares the exact text. goldenRecords
 * rebuilds the inputs in code under the names that json_golden.json uses, and toJson writes them
 * in compact and indented style. Other tests drive JsonWriter by hand, where calls follow the
 * shape of the document: beginObject, then fields or a key followed by its value, then endObject,
 * and str() for the result. A change to escaping, spacing or field order shows up as a text
 * difference.
 */
#include "internal/base/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <map>

#include "tests/base/golden.h"
#include "tests/base/test_record.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// The records the golden file was made from, built the same way here.
std::map<std::string, Record> goldenRecords() {
    std::map<std::string, Record> out;
    out["zero_record"] = Record{};

    Record empty;
    // A present but empty list is written as [], while the absent lists of zero_record are written
    // as null. The two records differ in nothing else.
    empty.children.emplace();
    empty.numbers.emplace();
    out["empty_lists"] = empty;

    Record ext;
    ext.text = "x";
    ext.big = std::numeric_limits<uint64_t>::max();
    ext.small = std::numeric_limits<int64_t>::min();
    ext.flag = true;
    ext.number = std::numeric_limits<uint32_t>::max();
    ext.label = "<l>";
    ext.enabled = true;
    ext.maybe = 0;  // present, so written even though it is zero
    ext.children.emplace();
    ext.numbers = std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -1, 0};
    out["extremes"] = ext;

    Record nested;
    nested.text = "a\u2028";
    nested.maybe = 7;
    // The note is present but empty, so it must be written as an empty string and not as null.
    nested.nothing = Inner{"n", 0, std::string(), {}};
    // The tags cover an empty element between others and a byte that is not valid UTF-8.
    nested.child = Inner{"c", 3, std::string("note & more"), {"t1", "", "\xff"}};
    nested.children = std::vector<Inner>{Inner{"first", 0, std::nullopt, {}}, Inner{"second", 0, std::nullopt, {}}};
    nested.numbers.emplace();
    out["nested"] = nested;
    return out;
}

TEST(JsonWriter, StringsMatchGoldenEscaping) {
    const nlohmann::json golden = loadGolden("json_golden.json");
    ASSERT_FALSE(golden["strings"].empty());
    for (const auto& c : golden["strings"]) {
        // Inputs are stored as hex because they may hold bytes that a JSON string cannot carry as
        // they are.
        const std::string input = fromHex(c["inputHex"].get<std::string>());
        std::string out;
        appendJsonString(out, input);
        EXPECT_EQ(out, c["json"].get<std::string>()) << c["name"].get<std::string>();
        // Both ways of writing a string must agree byte for byte.
        EXPECT_EQ(toJson(input), out) << c["name"].get<std::string>();
    }
}

TEST(JsonWriter, RecordsMatchGoldenCompactAndIndented) {
    const nlohmann::json golden = loadGolden("json_golden.json");
    const auto records = goldenRecords();
    // Equal counts, together with the lookup by name below, catch a record that was added on one
    // side only.
    ASSERT_EQ(golden["records"].size(), records.size());
    for (const auto& c : golden["records"]) {
        const std::string name = c["name"].get<std::string>();
        ASSERT_TRUE(records.contains(name)) << name;
        const Record& r = records.at(name);
        EXPECT_EQ(toJson(r), c["compact"].get<std::string>()) << name;
        EXPECT_EQ(toJson(r, JsonStyle::Indented), c["indented"].get<std::string>()) << name;
    }
}

TEST(JsonWriter, FloatsMatchGolden) {
    const nlohmann::json golden = loadGolden("json_golden.json");
    ASSERT_FALSE(golden["floats"].empty());
    for (const auto& c : golden["floats"]) {
        // The bit pattern gives the exact double, with no decimal parsing in between that could
        // round it.
        const double v = std::bit_cast<double>(c["bits"].get<uint64_t>());
        EXPECT_EQ(toJson(v), c["json"].get<std::string>()) << c["bits"];
    }
    // JSON has no notation for NaN, so the writer puts null in its place.
    EXPECT_EQ(toJson(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonWriter, ArraysOfArraysAndTopLevelValues) {
    const std::vector<std::vector<int>> grid{{1, 2}, {}, {3}};
    EXPECT_EQ(toJson(grid), "[[1,2],[],[3]]");
    // An empty array stays on one line as [] even in indented style; the same holds for the empty
    // object further down.
    EXPECT_EQ(toJson(grid, JsonStyle::Indented), "[\n  [\n    1,\n    2\n  ],\n  [],\n  [\n    3\n  ]\n]");
    EXPECT_EQ(toJson(std::vector<int>{}), "[]");
    EXPECT_EQ(toJson(std::vector<int>{}, JsonStyle::Indented), "[]");
    EXPECT_EQ(toJson(true), "true");
    EXPECT_EQ(toJson(-5), "-5");
    EXPECT_EQ(toJson(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(toJson(std::numeric_limits<int64_t>::min()), "-9223372036854775808");

    JsonWriter w(JsonStyle::Indented);
    w.beginObject();
    w.key("a");
    w.beginObject();
    w.endObject();
    w.key("b");
    w.null();
    w.endObject();
    EXPECT_EQ(w.str(), "{\n  \"a\": {},\n  \"b\": null\n}");
}

TEST(JsonWriter, OmitEmptyRules) {
    JsonWriter w;
    // For a plain value, empty means zero, false or no content. For an optional only absence
    // counts, so presentZero is written. The first five fields write nothing and must not leave a
    // comma before the first one that does.
    w.beginObject();
    w.fieldOmitEmpty("emptyText", std::string());
    w.fieldOmitEmpty("zero", uint64_t{0});
    w.fieldOmitEmpty("no", false);
    w.fieldOmitEmpty("none", std::vector<int>{});
    w.fieldOmitEmpty("absent", std::optional<uint64_t>{});
    w.fieldOmitEmpty("presentZero", std::optional<uint64_t>{0});
    w.fieldIfPresent("absent2", std::optional<std::string>{});
    w.fieldOrNull("nullText", std::optional<std::string>{});
    w.fieldOmitEmpty("text", std::string("t"));
    w.endObject();
    EXPECT_EQ(w.str(), R"({"presentZero":0,"nullText":null,"text":"t"})");
}

TEST(JsonWriter, KeysAreEscapedLikeTexts) {
    JsonWriter w;
    w.beginObject();
    w.field("<k>", 1);
    w.endObject();
    EXPECT_EQ(w.str(), R"({"\u003ck\u003e":1})");
}

TEST(JsonWriter, LongTextWithScatteredEscapes) {
    // The fast path copies runs of safe bytes; make sure runs join correctly.
    std::string input, expected = "\"";
    for (int i = 0; i < 1000; ++i) {
        // Each round holds a run of plain bytes, an escaped bracket, a three-byte character copied
        // as it is, and a newline that becomes a two-character escape.
        input += "abc<\xe4\xb8\x96\n";
        expected += "abc\\u003c\xe4\xb8\x96\\n";
    }
    input += "\xe4\xb8";  // truncated at the very end
    expected += "\\ufffd\\ufffd\"";
    EXPECT_EQ(toJson(input), expected);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
