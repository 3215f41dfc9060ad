/*
 * Fits the page into a small work area and maps window pixels back to page points. The products
 * are taken in 64 bits and no floating point is used.
 */
#include "winpe/pages/page_scale.h"

#include <cstdint>

namespace orlix::winpe::pages {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // C++ division truncates towards zero, so an inexact negative quotient is lowered by one.
    // Pixel -1 thus stays at -1 instead of landing on page point 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The pixel centre (2p + 1) / 2 scaled by page / client, in whole numbers.
int scaleBack(int p, int client, int page) {
    if (client <= 0 || client == page) return p;
    return static_cast<int>(floorDiv((2 * int64_t{p} + 1) * page, 2 * int64_t{client}));
}

}  // namespace

Size fitPageToWorkArea(Size workArea) {
    if (workArea.width <= 0 || workArea.height <= 0) return pageSize;
    if (workArea.width >= pageSize.width && workArea.height >= pageSize.height) return pageSize;
    // Compare the two factors workArea / page without division.
    if (int64_t{workArea.width} * pageSize.height <= int64_t{workArea.height} * pageSize.width) {
        // The width is the tighter side: 800 × 600 gives 800 × 540 / 880 = 490, so 800 × 490.
        return {workArea.width, static_cast<int>(int64_t{workArea.width} * pageSize.height / pageSize.width)};
    }
    return {static_cast<int>(int64_t{workArea.height} * pageSize.width / pageSize.height), workArea.height};
}

Point clientToPage(Point p, Size client) {
    return {scaleBack(p.x, client.width, pageSize.width), scaleBack(p.y, client.height, pageSize.height)};
}

}  // namespace orlix::winpe::pages
