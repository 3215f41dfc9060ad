#include "winpe/windows/gdi_canvas.h"

#include <climits>

#include "winpe/windows/gdi_handles.h"

namespace orlix::winpe::windows {

namespace {

static_assert(static_cast<UINT>(pages::TextLayout::CenteredLine) == (DT_CENTER | DT_VCENTER | DT_SINGLELINE));
static_assert(static_cast<UINT>(pages::TextLayout::CenteredBlock) == (DT_CENTER | DT_VCENTER | DT_WORDBREAK));
static_assert(static_cast<UINT>(pages::TextLayout::LeftLine) == (DT_LEFT | DT_VCENTER | DT_SINGLELINE));

COLORREF colorRef(pages::Color c) { return RGB(c.red(), c.green(), c.blue()); }

template <typename Fill>
void fillShape(HDC dc, pages::Color color, Fill fill) {
    OwnedObject brush(CreateSolidBrush(colorRef(color)));
    if (brush.get() == nullptr) return;
    Selection pen(dc, GetStockObject(NULL_PEN));
    Selection selectedBrush(dc, brush.get());
    fill();
}

template <typename Draw>
void withFont(HDC dc, std::string_view face, const pages::Font& font, pages::Color color, Draw draw) {
    OwnedObject hfont(createPageFont(face, font.size, font.weight));
    Selection selected(dc, hfont.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colorRef(color));
    draw();
}

int textLength(const std::wstring& w) { return w.size() > INT_MAX ? INT_MAX : static_cast<int>(w.size()); }

}  // namespace

HFONT createPageFont(std::string_view face, int size, int weight) {
    const std::wstring wide = pageTextToWide(face);
    LOGFONTW lf{};
    lf.lfHeight = -size;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    // LF_FACESIZE includes the terminator; a longer face is cut, never overrun.
    wide.copy(lf.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

std::wstring pageTextToWide(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    for (wchar_t& ch : wide)
        if (ch == L'\0') ch = 0xFFFD;
    return wide;
}

// A corner of one pixel is a plain rectangle, and without a pen GDI draws
// such a RoundRect a pixel short on the right and at the bottom: the
// background would leave the off-screen bitmap's black in the last column
// and row, the one-pixel divider would vanish. FillRect covers exactly
// [left, right) × [top, bottom), the area the pages mean.
void GdiCanvas::fillRoundRect(pages::Rect r, int cornerWidth, int cornerHeight, pages::Color color) {
    if (cornerWidth <= 1 && cornerHeight <= 1) {
        OwnedObject brush(CreateSolidBrush(colorRef(color)));
        if (brush.get() == nullptr) return;
        const RECT rc{r.left, r.top, r.right, r.bottom};
        FillRect(dc_, &rc, static_cast<HBRUSH>(brush.get()));
        return;
    }
    fillShape(dc_, color, [&] { RoundRect(dc_, r.left, r.top, r.right, r.bottom, cornerWidth, cornerHeight); });
}

void GdiCanvas::fillEllipse(pages::Rect r, pages::Color color) {
    fillShape(dc_, color, [&] { Ellipse(dc_, r.left, r.top, r.right, r.bottom); });
}

void GdiCanvas::drawText(pages::Point at, std::string_view text, const pages::Font& font, pages::Color color) {
    const std::wstring wide = pageTextToWide(text);
    withFont(dc_, faceOf(font), font, color, [&] { TextOutW(dc_, at.x, at.y, wide.data(), textLength(wide)); });
}

void GdiCanvas::drawTextInRect(pages::Rect r, std::string_view text, const pages::Font& font, pages::Color color,
                               pages::TextLayout layout) {
    // DrawTextEx takes a writable buffer.
    std::wstring wide = pageTextToWide(text);
    RECT rc{r.left, r.top, r.right, r.bottom};
    withFont(dc_, faceOf(font), font, color,
             [&] { DrawTextExW(dc_, wide.data(), textLength(wide), &rc, static_cast<UINT>(layout), nullptr); });
}

}  // namespace orlix::winpe::windows
