/*
 * Formats and parses RFC 3339 times and checks the two against each other and against
 * time_golden.json. Times are compared at nanosecond precision, so a lost digit fails a test.
 * Malformed input must come back as an error that quotes the text.
 */
#include "internal/base/time_text.h"

#include <gtest/gtest.h>

#include "tests/base/golden.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// Nanos count forward even when seconds is negative: -1 and 500000000 give half a second before
// the epoch.
SystemTime at(int64_t seconds, int64_t nanos) {
    return SystemTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

TEST(TimeText, FormatAndParseMatchGolden) {
    const nlohmann::json golden = loadGolden("time_golden.json");
    ASSERT_FALSE(golden.empty());
    for (const auto& c : golden) {
        const SystemTime t = at(c["unixSeconds"].get<int64_t>(), c["nanos"].get<int64_t>());
        const std::string text = c["text"].get<std::string>();
        EXPECT_EQ(formatTimeRFC3339(t), text);
        const auto back = parseTimeRFC3339(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text();
        EXPECT_EQ(*back, t) << text;
    }
}

TEST(TimeText, ParsesOffsetsAndLowerCase) {
    const SystemTime utc = parseTimeRFC3339("2026-12-15T03:47:57.5Z").value();
    // The offset is subtracted to reach UTC: 05:47 at +02:00 is 03:47. In the next case 22:17 at
    // -05:30 gains five and a half hours and crosses into the following day.
    EXPECT_EQ(parseTimeRFC3339("2026-12-15T05:47:57.5+02:00").value(), utc);
    EXPECT_EQ(parseTimeRFC3339("2026-12-14T22:17:57.5-05:30").value(), utc);
    EXPECT_EQ(parseTimeRFC3339("2026-12-15t03:47:57.500z").value(), utc);
}

TEST(TimeText, RejectsMalformedText) {
    // Most entries break one rule of the format. The year 9999 is well formed but out of range, as
    // signed 64-bit nanoseconds from 1970 end in 2262. The last entry has a sign where a year
    // digit belongs, which a lenient number parser would accept.
    const char* bad[] = {
        "",
        "2026-12-15",
        "2026-12-15T03:47:57",              // no zone
        "2026-12-15 03:47:57Z",             // space instead of T
        "2026-13-01T00:00:00Z",             // month
        "2026-02-29T00:00:00Z",             // not a leap year
        "2026-12-15T24:00:00Z",             // hour
        "2026-12-15T03:60:00Z",             // minute
        "2026-12-15T03:47:60Z",             // leap second
        "2026-12-15T03:47:57.Z",            // empty fraction
        "2026-12-15T03:47:57.1234567891Z",  // ten digits
        "2026-12-15T03:47:57Zjunk",
        "2026-12-15T03:47:57+0200",
        "9999-12-31T23:59:59Z",  // beyond 64-bit nanoseconds
        "+026-12-15T03:47:57Z",
    };
    for (const char* text : bad) {
        const auto r = parseTimeRFC3339(text);
        EXPECT_FALSE(r.has_value()) << text;
        if (!r) {
            // rfind with position 0 can match only at the start, so this checks the prefix with
            // the quoted input and leaves the reason after it open.
            EXPECT_EQ(r.error().text().rfind(std::string("parsing time \"") + text + "\": ", 0), 0u) << text;
        }
    }
    // The counterpart to the refused 2026-02-29: 2024 is a leap year.
    EXPECT_TRUE(parseTimeRFC3339("2024-02-29T00:00:00Z").has_value());
}

TEST(TimeText, NowRoundTripsExactly) {
    // The system clock may tick more coarsely than a nanosecond; the cast gives the time the type
    // that is formatted and parsed.
    const SystemTime now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const std::string text = formatTimeRFC3339(now);
    EXPECT_EQ(text.back(), 'Z');
    EXPECT_EQ(parseTimeRFC3339(text).value(), now);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
