#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/lab/content.h"
#include "tests/test_support.h"

namespace orlix::lab {
namespace {
namespace ORLIX_UNITY_ID {

// The pattern byte by byte as the lab defines it: byte i is byte i % 8 of the
// i / 8-th mixed word of the seed's hash. Labs made before keep their hashes
// only while the fast form gives these same bytes.
std::string patternByByte(std::string_view seed, uint64_t offset, uint64_t length) {
    uint64_t h = 1469598103934665603ull;
    for (char c : seed) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    std::string out;
    for (uint64_t i = offset; i < offset + length; ++i) {
        uint64_t x = (h ^ (i / 8)) + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        out += static_cast<char>(x >> (8 * (i % 8)));
    }
    return out;
}

TEST(PatternBytes, EqualTheBytewiseDefinitionAtEveryAlignment) {
    struct Case {
        uint64_t offset, length;
    };
    const Case cases[] = {{0, 0}, {0, 1}, {0, 8}, {3, 5}, {7, 2}, {5, 26}, {74299, 26}, {1, 4095}, {8, 1 << 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(format("offset %d length %d", c.offset, c.length));
        const std::string got = patternBytes("{a-guid}", c.offset, c.length);
        ASSERT_EQ(got.size(), c.length);
        EXPECT_EQ(got, patternByByte("{a-guid}", c.offset, c.length));
    }
    EXPECT_NE(patternBytes("one", 0, 64), patternBytes("two", 0, 64));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab
