// Which face and language the window draws in, given what the installed
// fonts can draw: the pages' face when it has every character, another
// installed face that has them all, else English with one line saying why.
#include "winpe/page_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/unicode.h"
#include "winpe/i18n/i18n.h"
#include "winpe/pages/canvas.h"

namespace orlix::winpe {
namespace {
namespace ORLIX_UNITY_ID {

constexpr std::string_view pageFace = pages::pageFontFace;

// Fonts by face with the characters each has. A face that is not installed
// is drawn with `fallback`, as the system's font mapper does.
class TableProbe final : public GlyphProbe {
public:
    // `fallback` has to be one of the keys in `fonts`: missingGlyphs() looks the selected face up
    // with at(), which throws for a face that is not there.
    TableProbe(std::map<std::string, std::u32string> fonts, std::string fallback)
        : fonts_(std::move(fonts)), fallback_(std::move(fallback)) {}

    std::string selectedFace(std::string_view face) override {
        return fonts_.contains(std::string(face)) ? std::string(face) : fallback_;
    }
    // Tests the face that would really be drawn, so asking about a face that is not installed
    // reports the gaps of `fallback_`. Missing characters keep the order of the input; given a
    // sorted set, the first one is the lowest code point.
    std::u32string missingGlyphs(std::string_view face, std::u32string_view characters) override {
        ++asked;
        const std::u32string& has = fonts_.at(selectedFace(face));
        std::u32string missing;
        for (char32_t c : characters)
            if (has.find(c) == std::u32string::npos) missing.push_back(c);
        return missing;
    }
    // The map hands out its keys in order, so faces are listed sorted by name and the result is
    // the same on every run.
    std::vector<std::string> installedFaces() override {
        std::vector<std::string> faces;
        for (const auto& [face, chars] : fonts_) faces.push_back(face);
        return faces;
    }
    // Counts missingGlyphs() calls only; selectedFace() and installedFaces() leave it alone.
    int asked = 0;

private:
    std::map<std::string, std::u32string> fonts_;
    std::string fallback_;
};

// Works on its own copy, so the caller's full character set is still whole for the next case.
std::u32string without(std::u32string chars, char32_t c) {
    std::erase(chars, c);
    return chars;
}

TEST(PageFont, CharactersAreThoseOfTheLanguagesTextsAndTheStepLine) {
    const std::u32string zh = pageCharacters("zh");
    EXPECT_TRUE(std::ranges::is_sorted(zh));
    // adjacent_find only sees equal neighbours, so this proves uniqueness only together with the
    // sorted check above.
    EXPECT_EQ(std::ranges::adjacent_find(zh), zh.end()) << "each character once";
    EXPECT_TRUE(std::ranges::none_of(zh, [](char32_t c) { return c < 0x80; })) << "ASCII is in every font";
    for (std::string_view text : i18n::Texts("zh")) {
        while (!text.empty()) {
            char32_t c = 0;
            // decodeUtf8 stores the character in `c` and returns the bytes it used, which moves
            // the loop on to the next character.
            text.remove_prefix(unicode::decodeUtf8(text, c));
            EXPECT_TRUE(c < 0x80 || zh.find(c) != std::u32string::npos) << static_cast<uint32_t>(c);
        }
    }
    EXPECT_NE(zh.find(U'任'), std::u32string::npos);
    // The English texts are ASCII; the step line's full-width comma is not.
    EXPECT_EQ(pageCharacters("en"), std::u32string(U"\uFF0C"));
}

// One missing character is enough to refuse a face: SimSun without U'磁' is passed over for a face
// that has the full set. When no face qualifies, the language turns to "en" but the face stays the
// pages' own, and the notice names the face that would have been drawn.
TEST(PageFont, ChineseNeedsAFontWithEveryCharacter) {
    const std::u32string zh = pageCharacters("zh");
    const std::u32string latin = U"\u00E9";  // a Latin font: none of the Chinese characters
    // The Latin font has none of the wanted characters, so both counts are the full size of the
    // set, and the first missing character is the front of the sorted set.
    const std::string fallbackNotice = format(
        "no installed font can draw the Chinese texts: \"Microsoft YaHei UI\" is drawn with \"DejaVu Sans\", "
        "which lacks %d of their %d characters (%U first); the window shows English",
        zh.size(), zh.size(), static_cast<uint32_t>(zh.front()));
    struct Case {
        const char* name;
        std::map<std::string, std::u32string> fonts;
        PageFont want;
    } cases[] = {
        {"the pages' face is installed",
         {{"Microsoft YaHei UI", zh}, {"DejaVu Sans", latin}},
         {"zh", "Microsoft YaHei UI", ""}},
        {"another face has them all",
         {{"DejaVu Sans", latin}, {"SimSun", without(zh, U'磁')}, {"WenQuanYi Micro Hei", zh}},
         {"zh", "WenQuanYi Micro Hei", ""}},
        {"the drawn face lacks only the step line's comma",
         {{"DejaVu Sans", without(zh, U'\uFF0C')}},
         {"en", "Microsoft YaHei UI",
          format("no installed font can draw the Chinese texts: \"Microsoft YaHei UI\" is drawn with \"DejaVu Sans\", "
                 "which lacks 1 of their %d characters (U+FF0C first); the window shows English",
                 zh.size())}},
        {"no Chinese font at all",
         {{"DejaVu Sans", latin}, {"DejaVu Serif", latin}},
         {"en", "Microsoft YaHei UI", fallbackNotice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case lists "DejaVu Sans" among its fonts, as the probe needs for its fallback.
        TableProbe probe(c.fonts, "DejaVu Sans");
        const PageFont got = choosePageFont("zh", probe);
        EXPECT_EQ(got.language, c.want.language);
        EXPECT_EQ(got.face, c.want.face);
        EXPECT_EQ(got.notice, c.want.notice);
    }
}

// The only font here is empty, so it lacks even the full-width comma that pageCharacters("en")
// asks for. The notice still stays empty and no glyph is asked about, which shows that English
// skips the check altogether.
TEST(PageFont, EnglishIsNotChecked) {
    TableProbe probe({{"DejaVu Sans", U""}}, "DejaVu Sans");
    const PageFont got = choosePageFont("en", probe);
    EXPECT_EQ(got.language, "en");
    EXPECT_EQ(got.face, pageFace);
    EXPECT_TRUE(got.notice.empty());
    EXPECT_EQ(probe.asked, 0);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe
