/*
 * Paints the parts shared by the pages straight onto the Canvas given, with no state kept between
 * calls. Later fills cover earlier ones, so the order of the calls within each function decides
 * what stays visible.
 */
#include "winpe/pages/page_parts.h"

#include <algorithm>

#include "winpe/i18n/i18n.h"

namespace orlix::winpe::pages {

// Fills the whole client area first and the band over it, so it has to run before anything else is
// painted on the page.
void paintHeader(Canvas& c, Rect client) {
    c.fillRoundRect({0, 0, client.right, client.bottom}, 1, 1, colors::background);
    c.fillRoundRect({0, 0, client.right, headerHeight}, 1, 1, colors::brand);
    c.drawText({18, 17}, i18n::T("window.title"), Font{18, fontBold}, colors::white);
}

void drawLogo(Canvas& c, int x, int y) {
    c.fillEllipse({x, y, x + 38, y + 38}, colors::logoCircle);
    // The two white bars cross the circle drawn before them; the upright one is 3 pixels wide,
    // from x + 18 to x + 21.
    c.fillRoundRect({x + 18, y, x + 21, y + 38}, 1, 1, colors::white);
    c.fillRoundRect({x + 19, y + 18, x + 38, y + 21}, 1, 1, colors::white);
    c.fillRoundRect({x + 8, y + 42, x + 78, y + 66}, 3, 3, colors::logoBox);
    c.fillEllipse({x + 15, y + 49, x + 25, y + 59}, colors::logoDot);
}

void drawButton(Canvas& c, Rect r, std::string_view text, ButtonStyle style) {
    if (style == ButtonStyle::Primary) {
        c.fillRoundRect(r, 5, 5, colors::brand);
        c.drawTextInRect(r, text, Font{16, fontBold}, colors::white, TextLayout::CenteredLine);
        return;
    }
    c.fillRoundRect(r, 5, 5, colors::secondaryBorder);
    // The inner fill is inset by 1 pixel on each side, which leaves the first fill visible as the
    // border.
    c.fillRoundRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 5, 5, colors::secondaryFill);
    c.drawTextInRect(r, text, Font{16, fontRegular}, colors::secondaryText, TextLayout::CenteredLine);
}

int progressFillWidth(int w, int32_t percent) {
    // Multiplies in 64 bits before dividing, so a wide bar cannot overflow: 520 at 33 percent is
    // 17160 / 100 = 171.
    return static_cast<int>(static_cast<int64_t>(w) * std::clamp(percent, 0, 100) / 100);
}

void drawProgress(Canvas& c, int x, int y, int w, int h, int32_t percent) {
    c.fillRoundRect({x, y, x + w, y + h}, h, h, colors::track);
    const int fill = progressFillWidth(w, percent);
    if (fill > 0) c.fillRoundRect({x, y, x + fill, y + h}, h, h, colors::brand);
}

}  // namespace orlix::winpe::pages
