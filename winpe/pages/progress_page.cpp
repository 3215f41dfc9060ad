/*
 * Lays out the running page from a State that it only reads, with texts from the catalog and the
 * shared parts for header, logo and bars. The coordinates are mostly fixed, and only the centred
 * lines and the tip follow the client width.
 */
#include "winpe/pages/progress_page.h"

#include "internal/base/format.h"
#include "winpe/i18n/i18n.h"
#include "winpe/pages/page_parts.h"

namespace orlix::winpe::pages {

std::string progressStepLine(const State& s) {
    // The integer percent is converted because the format has %.1f: step 40 of 100 ends in 40.0%.
    return format(progressStepLineFormat, s.StepName, s.Current, s.Total, static_cast<double>(s.TargetPercent));
}

void PaintProgress(Canvas& c, Rect client, const State& s) {
    using i18n::T;
    const int width = client.right;
    const Font labelFont{15, fontRegular};
    // Comes first, since it fills the whole client area and would cover anything painted earlier.
    paintHeader(c, client);
    drawLogo(c, 415, 96);
    c.drawTextInRect({0, 176, width, 210}, format(T("progress.main_title"), s.Elapsed), Font{24, fontBold},
                     colors::progressTitle, TextLayout::CenteredLine);
    c.drawTextInRect({60, 228, width - 60, 256}, progressStepLine(s), Font{16, fontRegular}, colors::stepLine,
                     TextLayout::CenteredLine);

    // The percentages show the values as they are; only the bars clamp.
    c.drawText({105, 335}, T("progress.current_step"), labelFont, colors::label);
    // The bar runs from x = 250 to 770, which leaves 20 pixels before the percentage at 790.
    drawProgress(c, 250, 342, progressBarWidth, progressBarHeight, s.TargetPercent);
    c.drawText({790, 334}, format("%d%%", s.TargetPercent), labelFont, colors::label);
    c.drawText({150, 388}, T("progress.total"), labelFont, colors::label);
    drawProgress(c, 250, 395, progressBarWidth, progressBarHeight, s.TotalPercent);
    c.drawText({790, 387}, format("%d%%", s.TotalPercent), labelFont, colors::label);

    c.fillEllipse({285, 455, 306, 476}, colors::warning);
    // Drawn after the ellipse so that the mark lies on top of it.
    c.drawText({292, 454}, "!", Font{15, fontBold}, colors::white);
    c.drawTextInRect({320, 448, width - 70, 486}, T("progress.tip.running"), labelFont, colors::progressTip,
                     TextLayout::LeftLine);
}

}  // namespace orlix::winpe::pages
