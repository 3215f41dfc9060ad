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
    explicit GdiCanvas(HDC dc) : dc_(dc) {}

    void fillRoundRect(pages::Rect r, int cornerWidth, int cornerHeight, pages::Color color) override;
    void fillEllipse(pages::Rect r, pages::Color color) override;
    void drawText(pages::Point at, std::string_view text, const pages::Font& font, pages::Color color) override;
    void drawTextInRect(pages::Rect r, std::string_view text, const pages::Font& font, pages::Color color,
                        pages::TextLayout layout) override;

private:
    HDC dc_;
};

// UTF-8 to UTF-16 for the text functions, which take an explicit length.
// Malformed bytes become U+FFFD, and so does a NUL, which some of them would
// take as the end of the text.
std::wstring pageTextToWide(std::string_view text);

}  // namespace orlix::winpe::windows
