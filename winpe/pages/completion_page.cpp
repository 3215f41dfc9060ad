/*
 * Paints the end page afresh from one State and keeps nothing between calls. An error that is more
 * than blanks selects the failure look; otherwise the success look with the countdown appears. The
 * header, the buttons and the bottom line are common to both.
 */
#include "winpe/pages/completion_page.h"

#include <algorithm>
#include <string>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "winpe/i18n/i18n.h"
#include "winpe/pages/hit_test.h"
#include "winpe/pages/page_parts.h"

namespace orlix::winpe::pages {

bool completionFailed(const State& s) { return !trimSpace(s.Error).empty(); }

void PaintCompletion(Canvas& c, Rect client, const State& s) {
    using i18n::T;
    // The right edge serves as the width, so the client rectangle has to start at x = 0.
    const int width = client.right;
    const bool failed = completionFailed(s);
    const Font bodyFont{16, fontRegular};
    paintHeader(c, client);

    // The icon follows the width, while the buttons and the tip sit at fixed pixels. At a width of
    // 924, left is 428 and the icon's centre is 462, midway between the two buttons.
    const int left = (width - 68) / 2;
    const Rect icon{left, 118, left + 68, 186};
    if (failed) {
        c.fillEllipse(icon, colors::failure);
        c.drawTextInRect({left, 116, left + 68, 186}, "!", Font{42, fontBold}, colors::white, TextLayout::CenteredLine);
        c.drawTextInRect({0, 222, width, 260}, T("task.failed"), Font{22, fontBold}, colors::completionTitle,
                         TextLayout::CenteredLine);
        c.drawTextInRect({80, 300, width - 80, 356}, trimSpace(s.Error), bodyFont, colors::body,
                         TextLayout::CenteredBlock);
    } else {
        c.fillEllipse(icon, colors::success);
        c.drawTextInRect({left, 128, left + 68, 176}, "OK", Font{26, fontBold}, colors::white,
                         TextLayout::CenteredLine);
        c.drawTextInRect({0, 222, width, 260}, T("completion.title"), Font{22, fontBold}, colors::completionTitle,
                         TextLayout::CenteredLine);
        // The bottom edge is exclusive, so this fills a line one pixel high.
        c.fillRoundRect({250, 292, width - 250, 293}, 1, 1, colors::divider);
        c.drawTextInRect({80, 316, width - 80, 356}, format(T("completion.countdown"), std::max(s.Countdown, 0)),
                         bodyFont, colors::body, TextLayout::CenteredBlock);
    }

    drawButton(c, restartButtonRect, T("completion.restart_now"), ButtonStyle::Primary);
    drawButton(c, shutdownButtonRect, T("completion.shutdown"), ButtonStyle::Secondary);

    // The power message takes the same rows as the tip, so the early return keeps the two from
    // being drawn over each other.
    if (!trimSpace(s.PowerMessage).empty()) {
        c.drawTextInRect({0, 458, width, 490}, s.PowerMessage, Font{15, fontRegular}, colors::warning,
                         TextLayout::CenteredLine);
        return;
    }
    c.fillEllipse({305, 458, 329, 482}, colors::warning);
    c.drawTextInRect({305, 457, 329, 482}, "!", Font{15, fontBold}, colors::white, TextLayout::CenteredLine);
    c.drawText({342, 461}, T(failed ? "progress.tip.failed" : "completion.restart_tip"), Font{15, fontRegular},
               colors::body);
}

}  // namespace orlix::winpe::pages
