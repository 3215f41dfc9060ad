/*
 * Collects the non-ASCII characters the window may need in a language and looks for a font that
 * has them all. The probe answers every question about installed fonts, so the choice itself makes
 * no system call.
 */
#include "winpe/page_font.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/unicode.h"
#include "winpe/i18n/i18n.h"
#include "winpe/pages/canvas.h"
#include "winpe/pages/progress_page.h"

namespace orlix::winpe {

namespace {

// The loop ends only because each decoding step consumes at least one byte. ASCII is left out, so
// a font is never tested for it.
void addCharacters(std::u32string& out, std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        const size_t n = unicode::decodeUtf8(text, c);
        if (c >= 0x80) out.push_back(c);
        text.remove_prefix(n);
    }
}

std::string languageName(std::string_view language) {
    return language == "zh" ? std::string("Chinese") : format("%q", language);
}

}  // namespace

std::u32string pageCharacters(std::string_view language) {
    std::u32string chars;
    for (std::string_view text : i18n::Texts(language)) addCharacters(chars, text);
    addCharacters(chars, pages::progressStepLineFormat);
    // std::ranges::unique drops only neighbouring duplicates, so the characters must be sorted
    // first.
    std::ranges::sort(chars);
    chars.erase(std::ranges::unique(chars).begin(), chars.end());
    return chars;
}

PageFont choosePageFont(std::string_view language, GlyphProbe& probe) {
    const std::string pageFace(pages::pageFontFace);
    if (language == "en") return {"en", pageFace, ""};
    const std::u32string chars = pageCharacters(language);
    const std::u32string missing = probe.missingGlyphs(pageFace, chars);
    if (missing.empty()) return {std::string(language), pageFace, ""};
    // The system draws the asked face with some other font, which GDI does
    // not complete from the fonts that have the glyphs; naming such a font
    // directly does.
    for (const std::string& face : probe.installedFaces()) {
        // The pages' own face is skipped because it has just failed the same test.
        if (face != pageFace && probe.missingGlyphs(face, chars).empty()) return {std::string(language), face, ""};
    }
    const std::string selected = probe.selectedFace(pageFace);
    // At least one character is missing on this path, which is what makes missing.front() valid.
    return {"en", pageFace,
            format("no installed font can draw the %s texts: \"%s\" is drawn with \"%s\", which lacks %d of their "
                   "%d characters (%U first); the window shows English",
                   languageName(language), pageFace, selected.empty() ? std::string("?") : selected, missing.size(),
                   chars.size(), static_cast<uint32_t>(missing.front()))};
}

}  // namespace orlix::winpe
