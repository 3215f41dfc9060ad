// The page on a screen too small for it. The pages are laid out for an
// 880 × 540 client area; where the work area is smaller (800 × 600 is common
// with WinPE's basic display driver), the window shrinks by one factor for
// both sides, the page is still painted at its own size off-screen and then
// stretched into the window, and mouse points are scaled back before the
// hit tests, so every hit area stays where it is drawn.
#pragma once

#include "winpe/pages/canvas.h"

namespace orlix::winpe::pages {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr Size pageSize{880, 540};

// The client size for a work area: the page's own size where it fits, else
// the largest size of the page's proportions that fits, each side rounded
// down. A work area without a size (unknown) gets the page's own.
Size fitPageToWorkArea(Size workArea);

// The page point under the client pixel `p` of a window whose client area is
// `client` big: the pixel's centre scaled back to the page, rounded down.
// Unchanged at the page's own size; points outside map outside.
Point clientToPage(Point p, Size client);

}  // namespace orlix::winpe::pages
