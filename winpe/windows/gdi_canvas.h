// The pages' Canvas on a GDI device context: every shape with a solid brush
// and no outline, every text in a font made for that one call, on a
// transparent background. Each call selects what it needs, draws, selects
// the previous objects back and deletes its own. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "winpe/pages/canvas.h"

namespace orlix::winpe::windows {

class GdiCanvas final : public pages::Canvas {
public:
    // `pageFace`, when not empty, stands in for the pages' own face (one
    // that can draw the texts where the pages' face is missing).
    explicit GdiCanvas(HDC dc, std::string_view pageFace = {}) : dc_(dc), pageFace_(pageFace) {}

    void fillRoundRect(pages::Rect r, int cornerWidth, int cornerHeight, pages::Color color) override;
    void fillEllipse(pages::Rect r, pages::Color color) override;
    void drawText(pages::Point at, std::string_view text, const pages::Font& font, pages::Color color) override;
    void drawTextInRect(pages::Rect r, std::string_view text, const pages::Font& font, pages::Color color,
                        pages::TextLayout layout) override;

private:
    std::string_view faceOf(const pages::Font& font) const {
        return !pageFace_.empty() && font.face == pages::pageFontFace ? std::string_view(pageFace_) : font.face;
    }

    HDC dc_;
    std::string pageFace_;
};

// The font a page text of `size` pixels and `weight` is drawn in: `face`,
// DEFAULT_CHARSET, everything else zero. The caller deletes it.
HFONT createPageFont(std::string_view face, int size, int weight);

// UTF-8 to UTF-16 for the text functions, which take an explicit length.
// Malformed bytes become U+FFFD, and so does a NUL, which some of them would
// take as the end of the text.
std::wstring pageTextToWide(std::string_view text);

}  // namespace orlix::winpe::windows
