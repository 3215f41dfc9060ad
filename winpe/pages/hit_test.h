// Where the window answers the mouse: the header band that drags the window
// while the task runs, and the two completion buttons. The button rectangles
// are the ones the completion page draws; a point on any of their four edges
// counts as inside.
#pragma once

#include "winpe/pages/canvas.h"

namespace orlix::winpe::pages {

inline constexpr Rect restartButtonRect{300, 372, 450, 414};
inline constexpr Rect shutdownButtonRect{474, 372, 624, 414};
// Client rows 0..54 drag the window (the header is painted 58 rows high).
inline constexpr int dragBandLastRow = 54;

// Inside or on any edge.
bool PointInRect(Point p, Rect r);

// The answer to a hit test at a client point. Default leaves it to the
// system; Client pins the window; Caption lets the system drag it.
enum class WindowHit { Default, Client, Caption };
// Once the task has ended the window can no longer be dragged: the whole
// window is client area.
WindowHit hitTestWindow(Point client, bool taskEnded);

enum class CompletionButton { None, Restart, Shutdown };
// The button a released click at `client` belongs to. Clicks count only on
// the completion page, that is once the task has ended.
CompletionButton completionButtonAt(Point client, bool taskEnded);

}  // namespace orlix::winpe::pages
