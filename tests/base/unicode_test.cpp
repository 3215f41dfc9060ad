/*
 * Checks unicode::isPrint against single code points chosen at the edges of the Unicode
 * categories.
 */
#include "internal/base/unicode.h"

#include <gtest/gtest.h>

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// U+0020 is the one space that counts as printable; U+00A0, U+1680 and U+3000 do not. Surrogates,
// private use and values past U+10FFFF must give false.
TEST(Unicode, IsPrintFollowsCategories) {
    struct Case {
        char32_t r;
        bool print;
    };
    // U+0085 is a control, U+0378 unassigned, U+E0100 a variation selector (a mark).
    const Case cases[] = {
        {0x20, true},    {0x7E, true},     {0x7F, false},   {0x1F, false},    {0x85, false},     {0xA0, false},
        {0xA1, true},    {0xAD, false},    {0x377, true},   {0x378, false},   {0x600, false},    {0x1680, false},
        {0x200B, false}, {0x2028, false},  {0x2029, false}, {0x3000, false},  {0x4E16, true},    {0xD7A3, true},
        {0xE000, false}, {0xFEFF, false},  {0xFFFD, true},  {0xFFFE, false},  {0x1F600, true},   {0x1FFFE, false},
        {0x20000, true}, {0xE0001, false}, {0xE0100, true}, {0xF0000, false}, {0x10FFFF, false}, {0x110000, false},
        {0xD800, false},
    };
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
    for (const Case& c : cases) EXPECT_EQ(unicode::isPrint(c.r), c.print) << std::hex << uint32_t(c.r);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
