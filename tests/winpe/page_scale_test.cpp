// The page on a work area smaller than 880 × 540: the window keeps the page's
// proportions, and a click lands on what is drawn under it once the page has
// been stretched into the window.
#include "winpe/pages/page_scale.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "winpe/pages/hit_test.h"

namespace orlix::winpe::pages {
namespace {
namespace ORLIX_UNITY_ID {

TEST(PageScale, WindowFitsTheWorkAreaWithThePagesProportions) {
    struct Case {
        Size workArea;
        Size want;
    } cases[] = {
        {{1280, 800}, {880, 540}}, {{880, 540}, {880, 540}},   // fits: unchanged
        {{800, 600}, {800, 490}},                              // the basic display driver's screen
        {{640, 480}, {640, 392}},  {{1024, 500}, {814, 500}},  // limited by the height
        {{879, 540}, {879, 539}},  {{880, 539}, {878, 539}},
        {{0, 0}, {880, 540}},      {{-5, 600}, {880, 540}},  // unknown: the page's own size
    };
    for (const Case& c : cases) {
        const Size got = fitPageToWorkArea(c.workArea);
        EXPECT_EQ(got, c.want) << c.workArea.width << "x" << c.workArea.height;
        EXPECT_LE(got.width, std::max(c.workArea.width, pageSize.width));
        EXPECT_LE(got.height, std::max(c.workArea.height, pageSize.height));
    }
}

TEST(PageScale, PointsAreUnchangedAtThePagesOwnSize) {
    for (Point p : {Point{0, 0}, Point{879, 539}, Point{300, 372}, Point{-1, -1}, Point{-300, 900}})
        EXPECT_EQ(clientToPage(p, pageSize), p) << p.x << "," << p.y;
}

// Client pixel `x` of `client` pixels shows the page span [x, x + 1) ×
// page / client. Independent of how clientToPage rounds: a pixel whose span
// lies inside [first, last + 1) of a page range is drawn from that range
// only; one whose span lies wholly outside shows nothing of it.
enum class Cover { Inside, Outside, Edge };
Cover cover(int x, int client, int page, int first, int last) {
    const int64_t from = int64_t{x} * page, to = (int64_t{x} + 1) * page;  // both × client
    const int64_t lo = int64_t{first} * client, hi = (int64_t{last} + 1) * client;
    if (from >= lo && to <= hi) return Cover::Inside;
    if (to <= lo || from >= hi) return Cover::Outside;
    return Cover::Edge;
}

TEST(PageScale, ClicksHitWhatIsDrawnUnderThem) {
    for (Size client : {Size{800, 490}, Size{640, 392}, Size{879, 539}, Size{814, 500}}) {
        SCOPED_TRACE(testing::Message() << client.width << "x" << client.height);
        struct Button {
            Rect rect;
            CompletionButton which;
        } buttons[] = {{restartButtonRect, CompletionButton::Restart},
                       {shutdownButtonRect, CompletionButton::Shutdown}};
        for (const Button& b : buttons) {
            const int midY = client.height * (b.rect.top + b.rect.bottom) / 2 / pageSize.height;
            const int midX = client.width * (b.rect.left + b.rect.right) / 2 / pageSize.width;
            int hits = 0;
            for (int x = 0; x < client.width; ++x) {
                const Cover c = cover(x, client.width, pageSize.width, b.rect.left, b.rect.right);
                const bool hit = completionButtonAt(clientToPage({x, midY}, client), true) == b.which;
                EXPECT_TRUE(c != Cover::Inside || hit) << "x " << x << " shows the button";
                EXPECT_TRUE(c != Cover::Outside || !hit) << "x " << x << " shows no button";
                hits += hit;
            }
            EXPECT_GT(hits, b.rect.width() * client.width / pageSize.width - 2);
            for (int y = 0; y < client.height; ++y) {
                const Cover c = cover(y, client.height, pageSize.height, b.rect.top, b.rect.bottom);
                const bool hit = completionButtonAt(clientToPage({midX, y}, client), true) == b.which;
                EXPECT_TRUE(c != Cover::Inside || hit) << "y " << y << " shows the button";
                EXPECT_TRUE(c != Cover::Outside || !hit) << "y " << y << " shows no button";
            }
        }
        // The header band drags the window down to its scaled last row.
        for (int y = -2; y < client.height; ++y) {
            const Cover c = cover(y, client.height, pageSize.height, 0, dragBandLastRow);
            const bool drags = hitTestWindow(clientToPage({10, y}, client), false) == WindowHit::Caption;
            EXPECT_TRUE(c != Cover::Inside || drags) << "y " << y << " shows the header band";
            EXPECT_TRUE(c != Cover::Outside || !drags) << "y " << y << " is below the header band";
        }
        // The far corner is still on the page.
        EXPECT_EQ(clientToPage({client.width - 1, client.height - 1}, client), (Point{879, 539}));
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe::pages
