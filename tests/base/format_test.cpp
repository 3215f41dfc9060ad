/*
 * Compares the formatter with stored reference output and checks quoting and errorf directly. For
 * each stored case the arguments are rebuilt with their exact C++ types, since the type decides
 * how a verb prints, then formatted and compared byte for byte. An argument type the test does not
 * know fails it instead of being skipped.
 */
#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <vector>

#include "tests/base/golden.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// Rebuilds each golden case's arguments with the C++ types that stand for
// the Go ones, formats, and compares bytes.
TEST(Format, MatchesGolden) {
    const nlohmann::json golden = loadGolden("fmt_golden.json");
    // Without this an empty file would pass, as the loop would have nothing to compare.
    ASSERT_FALSE(golden.empty());
    const Error boom = Error::make("boom");
    for (const auto& c : golden) {
        // The arguments hold views into these strings. A deque leaves its elements in place as it
        // grows at the end; a vector could move them and leave the views dangling.
        std::deque<std::string> texts;
        std::vector<FormatArg> args;
        for (const auto& a : c["args"]) {
            const std::string type = a["type"].get<std::string>();
            const auto& v = a["value"];
            // Integers are stored as decimal text, so 64-bit values keep all their digits.
            if (type == "int")
                args.emplace_back(static_cast<int>(std::stoll(v.get<std::string>())));
            else if (type == "int64")
                args.emplace_back(static_cast<int64_t>(std::stoll(v.get<std::string>())));
            else if (type == "uint64")
                args.emplace_back(static_cast<uint64_t>(std::stoull(v.get<std::string>())));
            else if (type == "uint32")
                args.emplace_back(static_cast<uint32_t>(std::stoull(v.get<std::string>())));
            else if (type == "bool")
                args.emplace_back(v.get<bool>());
            else if (type == "float64")  // sent as bits
                args.emplace_back(std::bit_cast<double>(static_cast<uint64_t>(std::stoull(v.get<std::string>()))));
            else if (type == "string")
                args.emplace_back(std::string_view(texts.emplace_back(fromHex(v))));
            else if (type == "rune")
                args.emplace_back(Rune{static_cast<char32_t>(std::stoll(v.get<std::string>()))});
            else if (type == "named")
                args.emplace_back(
                    TypeNamed{"main.Direction", std::string_view(texts.emplace_back(v.get<std::string>()))});
            else if (type == "error")
                args.emplace_back(boom);
            else
                FAIL() << "unknown argument type " << type;
        }
        const std::string fmt = c["format"].get<std::string>();
        // The expected output is stored as hex because it may hold bytes that are not valid JSON
        // text; the readable form is used in the failure message only.
        EXPECT_EQ(formatv(fmt, args), fromHex(c["outHex"].get<std::string>())) << fmt << " / " << c["out"];
    }
}

TEST(Format, QuoteFunctions) {
    // The input is C:\x and a line break; quoting doubles the backslash and writes the break as
    // \n.
    EXPECT_EQ(quote("C:\\x\n"), R"("C:\\x\n")");
    EXPECT_EQ(quoteRune(U'\0'), R"('\x00')");
    // U+00A0 is a space that cannot be told from a plain one, so it is escaped, while the
    // printable U+1F600 below stays as its four UTF-8 bytes.
    EXPECT_EQ(quoteRune(0xA0), R"('\u00a0')");
    EXPECT_EQ(quoteRune(0x1F600), "'\xF0\x9F\x98\x80'");
}

TEST(Format, ErrorfWrapsOnlyErrorsForW) {
    const Error cause = Error::make("cause");
    const Error e = errorf("op %q: %w", "x", cause);
    EXPECT_EQ(e.text(), "op \"x\": cause");
    EXPECT_TRUE(e.is(cause));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
