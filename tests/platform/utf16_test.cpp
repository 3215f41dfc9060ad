#include "internal/platform/utf16.h"

#include <gtest/gtest.h>

namespace orlix::platform {
namespace {
namespace ORLIX_UNITY_ID {

TEST(Utf16, WellFormedTextsRoundTrip) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"C:\\Windows", u"C:\\Windows"},
        {"caf\xC3\xA9", u"caf\u00E9"},                  // two bytes
        {"\xE7\xA3\x81\xE7\x9B\x98", u"\u78C1\u76D8"},  // three bytes
        {"\xF0\x9F\x92\xBE.bin", u"\U0001F4BE.bin"},    // four bytes, a surrogate pair
        {"\xEF\xBF\xBF", u"\uFFFF"},
    };
    for (const auto& c : cases) {
        auto wide = utf8ToUtf16(c.utf8);
        ASSERT_TRUE(wide) << c.utf8 << ": " << wide.error().text();
        EXPECT_EQ(*wide, c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf16, MalformedUtf8IsRefusedWithItsOffset) {
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"ab\x80", "invalid UTF-8 at byte 2"},                    // stray continuation byte
        {"\xC3", "invalid UTF-8 at byte 0"},                      // cut short
        {"x\xC0\x80", "invalid UTF-8 at byte 1"},                 // overlong NUL
        {"\xE0\x80\x80", "invalid UTF-8 at byte 0"},              // overlong three-byte form
        {"\xF4\x90\x80\x80", "invalid UTF-8 at byte 0"},          // above U+10FFFF
        {"\xE2\x28\xA1", "invalid UTF-8 at byte 0"},              // bad continuation
        {"\xED\xA0\x80\xED\xB0\x80", "invalid UTF-8 at byte 3"},  // a pair spelled as two sequences
    };
    for (const auto& c : cases) {
        auto wide = utf8ToUtf16(c.bytes);
        ASSERT_FALSE(wide) << c.message;
        EXPECT_EQ(wide.error().text(), c.message);
    }
}

// A Windows name with an unpaired surrogate must reach the same file when
// the program hands it back.
TEST(Utf16, LoneSurrogatesSurviveTheRoundTrip) {
    const std::u16string names[] = {
        std::u16string{u'a', char16_t(0xD800), u'b'}, std::u16string{char16_t(0xDC00)},
        std::u16string{char16_t(0xDBFF)},
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // reversed order is no pair
    };
    for (const auto& name : names) {
        const std::string text = utf16ToUtf8(name);
        auto back = utf8ToUtf16(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, name);
    }
}

TEST(Utf16, NulInsideASystemTextIsRefused) {
    using namespace std::string_literals;
    auto wide = utf8ToUtf16NoNul("C:\\a\0.txt"s);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), "text contains a NUL character");
    // The plain conversion keeps it: automation texts may carry one.
    auto plain = utf8ToUtf16("a\0b"s);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 3u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform
