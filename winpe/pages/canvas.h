// What the pages draw on. The pages only fill shapes and place text, so this
// is all a painter has to offer; the window implements it with GDI and the
// tests with a recorder. Coordinates are client pixels; rectangles are
// left/top inclusive and right/bottom exclusive, as GDI fills them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlix::winpe::pages {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// 0xRRGGBB, as the colours are written in the page tables.
struct Color {
    uint32_t rgb = 0;
    uint8_t red() const { return static_cast<uint8_t>(rgb >> 16); }
    uint8_t green() const { return static_cast<uint8_t>(rgb >> 8); }
    uint8_t blue() const { return static_cast<uint8_t>(rgb); }
    bool operator==(const Color&) const = default;
};

// Every page text uses this face; CJK glyphs come from it too.
inline constexpr std::string_view pageFontFace = "Microsoft YaHei UI";
inline constexpr int fontRegular = 400;
inline constexpr int fontBold = 700;

struct Font {
    int size = 0;  // character height in pixels
    int weight = fontRegular;
    std::string face = std::string(pageFontFace);
    bool operator==(const Font&) const = default;
};

// How a text sits in its rectangle. The values are the DrawTextEx flags they
// stand for, so the GDI painter can pass them on unchanged.
enum class TextLayout : uint32_t {
    CenteredLine = 0x25,   // DT_CENTER | DT_VCENTER | DT_SINGLELINE
    CenteredBlock = 0x15,  // DT_CENTER | DT_VCENTER | DT_WORDBREAK
    LeftLine = 0x24,       // DT_VCENTER | DT_SINGLELINE
};

class Canvas {
public:
    virtual ~Canvas() = default;
    // Solid fills without an outline. Corner sizes as RoundRect takes them.
    virtual void fillRoundRect(Rect r, int cornerWidth, int cornerHeight, Color color) = 0;
    virtual void fillEllipse(Rect r, Color color) = 0;
    // UTF-8 text on a transparent background, its top-left corner at `at`.
    virtual void drawText(Point at, std::string_view text, const Font& font, Color color) = 0;
    // UTF-8 text laid out in `r`.
    virtual void drawTextInRect(Rect r, std::string_view text, const Font& font, Color color, TextLayout layout) = 0;
};

}  // namespace orlix::winpe::pages
