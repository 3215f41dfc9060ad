// Which font the window draws its texts in, and so in which language. The
// pages ask for "Microsoft YaHei UI"; a WinPE without Chinese font support
// lacks it, the system then picks a Latin font, and the Chinese texts come
// out as empty boxes, the failure reason included. So before the window
// exists the program asks the font system whether some installed font has
// a glyph for every character the window may draw in the chosen language,
// and shows English, saying why, when none has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlix::winpe {

// The characters beyond ASCII that the window may draw in `language`: those
// of every window catalog text in that language and of the step line's
// fixed part. Sorted, each once.
std::u32string pageCharacters(std::string_view language);

// What the font system answers. The window's implementation asks GDI with
// the font the pages would create; tests answer from a table.
class GlyphProbe {
public:
    virtual ~GlyphProbe() = default;
    // The face the system really draws with when a text asks for `face`.
    virtual std::string selectedFace(std::string_view face) = 0;
    // Those of `characters` that the font drawn for `face` has no glyph for.
    virtual std::u32string missingGlyphs(std::string_view face, std::u32string_view characters) = 0;
    // The installed font families, in the system's order.
    virtual std::vector<std::string> installedFaces() = 0;
};

struct PageFont {
    std::string language;  // the language the window shows: the one asked for, or "en"
    std::string face;      // the face every page text is drawn in
    std::string notice;    // why the window shows English instead; empty when it does not
};

// English is drawn in the pages' own face without asking. Another language
// keeps the pages' face when the font drawn for it has every character of
// pageCharacters(language); else the first installed face that has them all;
// else the window shows English in the pages' face, and `notice` says in one
// line which language could not be drawn, which font was tried and what it
// lacks.
PageFont choosePageFont(std::string_view language, GlyphProbe& probe);

}  // namespace orlix::winpe
