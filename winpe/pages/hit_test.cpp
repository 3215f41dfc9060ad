/*
 * Maps a client point to a window area or a button, depending on whether the task has ended.
 */
#include "winpe/pages/hit_test.h"

namespace orlix::winpe::pages {

bool PointInRect(Point p, Rect r) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }

WindowHit hitTestWindow(Point client, bool taskEnded) {
    if (taskEnded) return WindowHit::Client;
    if (client.y >= 0 && client.y <= dragBandLastRow) return WindowHit::Caption;
    return WindowHit::Default;
}

// A point in the gap between the buttons, such as (462, 390), gives None, as does every point
// before the end.
CompletionButton completionButtonAt(Point client, bool taskEnded) {
    if (!taskEnded) return CompletionButton::None;
    if (PointInRect(client, restartButtonRect)) return CompletionButton::Restart;
    if (PointInRect(client, shutdownButtonRect)) return CompletionButton::Shutdown;
    return CompletionButton::None;
}

}  // namespace orlix::winpe::pages
