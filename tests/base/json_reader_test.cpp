/*
 * Decodes JSON text and checks the outcome at two levels. JsonValue::parse turns text into a value
 * tree or a syntax error, and readRecord goes on to fill a Record from that tree, so type and
 * range errors show up there. Both hand back a Result, which the tests check before using the
 * value or compare by its error text. The expected outcomes come from json_golden.json and from
 * literals that pin Go's decoding rules, such as key folding and the replacement of invalid UTF-8.
 */
#include "internal/base/json_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/base/golden.h"
#include "tests/base/test_record.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// Each golden case is a document decoded into Record: either the error text
// (syntax errors only need to fail; their wording is ours) or the record as
// written back out.
TEST(JsonReader, MatchesGoldenDecoding) {
    const nlohmann::json golden = loadGolden("json_golden.json");
    // An empty list would let the loop below pass without checking a single case.
    ASSERT_FALSE(golden["reads"].empty());
    for (const auto& c : golden["reads"]) {
        const std::string name = c["name"].get<std::string>();
        const Result<Record> r = readRecord(c["input"].get<std::string>());
        // The presence of an error key decides which outcome is expected. The ASSERT in either
        // branch ends the whole test, because reading error() from a success, or the value from a
        // failure, would be invalid.
        if (c.contains("error")) {
            ASSERT_FALSE(r.has_value()) << name;
            // A case without the syntax key counts as a type error, and its text must match
            // exactly.
            if (!c.value("syntax", false)) {
                EXPECT_EQ(r.error().text(), c["error"].get<std::string>()) << name;
            }
        } else {
            ASSERT_TRUE(r.has_value()) << name << ": " << r.error().text();
            EXPECT_EQ(toJson(*r), c["result"].get<std::string>()) << name;
        }
    }
}

TEST(JsonReader, CaseInsensitiveKeysEqualExactOnes) {
    const auto exact = readRecord(R"({"text":"a","big":5,"child":{"name":"n","tags":["x"]},"maybe":3})");
    const auto folded = readRecord(R"({"TeXt":"a","BIG":5,"Child":{"NAME":"n","Tags":["x"]},"mAYBE":3})");
    ASSERT_TRUE(exact && folded);
    // Comparing the written form covers the whole Record without needing an equality operator. It
    // would also hold if both reads had dropped the same keys, so two folded fields are then
    // checked against their real values.
    EXPECT_EQ(toJson(*exact), toJson(*folded));
    EXPECT_EQ(folded->child.name, "n");
    EXPECT_EQ(folded->maybe, 3u);
}

TEST(JsonReader, LastMatchingKeyWinsAsInGo) {
    // An exact spelling gets no priority over a folded one; document order alone decides. TEXT
    // after text gives "later", and text after TEXT gives "exact".
    EXPECT_EQ(readRecord(R"({"text":"exact","TEXT":"later"})")->text, "later");
    EXPECT_EQ(readRecord(R"({"TEXT":"earlier","text":"exact"})")->text, "exact");
    EXPECT_EQ(readRecord(R"({"big":1,"big":2})")->big, 2u);
}

TEST(JsonReader, KelvinSignAndLongSFoldLikeGo) {
    // U+212A KELVIN SIGN folds to k, U+017F LATIN SMALL LETTER LONG S to s.
    const auto r = readRecord("{\"ta\xC5\xBFk\":{\"name\":\"x\"},\"te\xE2\x84\xAAt\":\"no\"}");
    // The two keys fold to task and tekt, neither of which is a Record field, so this also shows
    // that unknown keys are skipped, even one that holds an object.
    ASSERT_TRUE(r);
    // One key carries both special letters, so lookups by task and TASK must each fold the two of
    // them. The shorter name tas must not match as a prefix.
    const auto v = JsonValue::parse("{\"ta\xC5\xBF\xE2\x84\xAA\":1}");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->member("task").has_value());
    EXPECT_TRUE(v->member("TASK").has_value());
    EXPECT_FALSE(v->member("tas").has_value());
    // Folding does not strip accents: the key holds U+00E9 instead of e, so it is unknown and text
    // stays empty.
    EXPECT_FALSE(readRecord("{\"t\xC3\xA9xt\":\"a\"}")->text.size());
}

TEST(JsonReader, IntegerRangesPerFieldType) {
    struct Case {
        const char* doc;
        bool ok;
    };
    // Each limit is paired with its neighbour just outside: 18446744073709551615 fits uint64 and
    // one more does not, and 4294967296 is one too many for uint32. A fraction is refused even
    // when its value is whole, as in 1.0, and so is a number inside quotes.
    const Case cases[] = {
        {R"({"big":0})", true},
        {R"({"big":18446744073709551615})", true},
        {R"({"big":18446744073709551616})", false},
        {R"({"big":-1})", false},
        {R"({"big":1.0})", false},
        {R"({"big":"1"})", false},
        {R"({"small":-9223372036854775808})", true},
        {R"({"small":9223372036854775807})", true},
        {R"({"small":9223372036854775808})", false},
        {R"({"small":-9223372036854775809})", false},
        {R"({"small":-1.5})", false},
        {R"({"number":4294967295})", true},
        {R"({"number":4294967296})", false},
        {R"({"numbers":[-1,0,9223372036854775807]})", true},
        {R"({"numbers":[1,null,2]})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(readRecord(c.doc).has_value(), c.ok) << c.doc;
    EXPECT_EQ(readRecord(R"({"big":18446744073709551615})")->big, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(readRecord(R"({"small":-9223372036854775808})")->small, std::numeric_limits<int64_t>::min());
    // A null element reads as 0 and keeps its place, so the list still has three entries.
    EXPECT_EQ(readRecord(R"({"numbers":[1,null,2]})")->numbers, (std::vector<int64_t>{1, 0, 2}));
}

TEST(JsonReader, NullLeavesPlainFieldsAndClearsOptionalOnes) {
    const auto v = JsonValue::parse(R"({"text":null,"maybe":null})");
    ASSERT_TRUE(v);
    // The object is opened directly, not through readRecord, so that the targets can start with
    // values of their own. In a fresh Record, text is already empty and maybe already absent, and
    // a null would leave no visible trace.
    const auto r = JsonObjectReader::open(*v, "Record");
    ASSERT_TRUE(r);
    std::string text = "kept";
    std::optional<uint64_t> maybe = 4;
    ASSERT_TRUE(r->get("text", text));
    ASSERT_TRUE(r->get("maybe", maybe));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(maybe.has_value());
}

// A field error names the struct that directly holds the field, so a bad count inside child is
// reported as Inner.count and not as Record.child.count. A list of the wrong kind reports the list
// type, a bad element the element type. The number is quoted as it was spelled, 1e2 and not 100.
TEST(JsonReader, ErrorTexts) {
    EXPECT_EQ(readRecord(R"([1])").error().text(), "json: cannot unmarshal array into Go value of type Record");
    EXPECT_EQ(readRecord(R"({"children":{}})").error().text(),
              "json: cannot unmarshal object into Go struct field Record.children of type []Inner");
    EXPECT_EQ(readRecord(R"({"child":{"count":-2}})").error().text(),
              "json: cannot unmarshal number -2 into Go struct field Inner.count of type uint64");
    EXPECT_EQ(readRecord(R"({"numbers":[1e2]})").error().text(),
              "json: cannot unmarshal number 1e2 into Go struct field Record.numbers of type int64");
}

TEST(JsonReader, SyntaxErrors) {
    EXPECT_EQ(JsonValue::parse("").error().text(), "unexpected end of JSON input");
    EXPECT_EQ(JsonValue::parse(R"({"a":)").error().text(), "unexpected end of JSON input");
    // Offsets count from zero. The object takes 0 to 6 and the space 7, so the stray x is at 8.
    // Only white space may follow the top-level value.
    EXPECT_EQ(JsonValue::parse(R"({"a":1} x)").error().text(), "invalid character 'x' at offset 8");
    EXPECT_EQ(JsonValue::parse(R"({"a":1,})").error().text(), "invalid character '}' at offset 7");
    EXPECT_FALSE(JsonValue::parse("{\"a\":\"\x01\"}").has_value());  // raw control character
    EXPECT_TRUE(JsonValue::parse(" \n{}\t ").has_value());
}

TEST(JsonReader, InvalidUtf8InTextsReadsAsReplacementLikeGo) {
    // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
    // the b would become part of it. Each invalid byte yields its own U+FFFD, so the cut-off pair
    // e2 82 gives two.
    EXPECT_EQ(readRecord("{\"text\":\"a\xff"
                         "b\xe2\x82\"}")
                  ->text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    // A U+FFFD that is really in the input passes through unchanged. Outside a string, an invalid
    // byte is a syntax error, as the next two checks show.
    EXPECT_EQ(readRecord("{\"text\":\"\xEF\xBF\xBD ok\"}")->text, "\xEF\xBF\xBD ok");
    EXPECT_FALSE(JsonValue::parse("{\"a\":1}\xff").has_value());
    EXPECT_FALSE(JsonValue::parse("\xff").has_value());
}

TEST(JsonReader, DeepNestingIsRefusedNotCrashed) {
    // The exact limit is not pinned here: 5000 levels must parse and 200000 must fail with an
    // error, without exhausting the stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const auto r = JsonValue::parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "exceeded max depth");
    const std::string ok = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_TRUE(JsonValue::parse(ok).has_value());
}

TEST(JsonReader, ValuesOutliveTheirParent) {
    std::optional<JsonValue> inner;
    {
        const auto doc = JsonValue::parse(R"({"a":{"b":[true,"x"]}})");
        ASSERT_TRUE(doc);
        // doc is destroyed at the end of this block while inner is read after it, so a JsonValue
        // must keep its data alive by itself. A plain view into the parent would dangle.
        inner = doc->member("a")->member("b");
    }
    ASSERT_TRUE(inner);
    const auto items = inner->elements();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].asBool("x").value(), true);
    EXPECT_EQ(items[1].asText("x").value(), "x");
    EXPECT_EQ(items[1].typeName(), "string");
}

TEST(JsonReader, MembersInDocumentOrder) {
    const auto doc = JsonValue::parse(R"({"z":1,"a":2,"z":3})");
    ASSERT_TRUE(doc);
    const auto members = doc->members();
    // members() keeps duplicate keys, with both z entries in their places, unlike a field read,
    // where the last match wins.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "z");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_EQ(members[2].second.asUnsigned("", "uint64", 10).value(), 3u);
}

TEST(JsonReader, RoundTripThroughWriter) {
    Record r;
    r.text = "<tag> & \"quote\" \u2028 \x01 世界";
    r.big = std::numeric_limits<uint64_t>::max();
    r.small = -42;
    r.flag = true;
    // A present zero has to come back as present, not as absent.
    r.maybe = 0;
    r.nothing = Inner{"in", 9, std::nullopt, {"a", "b"}};
    r.children = std::vector<Inner>{Inner{"c1", 1, std::string("n"), {}}};
    const std::string written = toJson(r, JsonStyle::Indented);
    const auto back = readRecord(written);
    ASSERT_TRUE(back) << back.error().text();
    // Whatever the reader lost or altered would change the second text. The fields left at their
    // defaults take part too: numbers is written as null, while number, label and enabled are left
    // out and must read back as their defaults.
    EXPECT_EQ(toJson(*back, JsonStyle::Indented), written);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
