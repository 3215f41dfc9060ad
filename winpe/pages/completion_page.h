// The page shown once the task has ended: a success variant that counts
// down to the restart and a failure variant that shows the error, both with
// the "Restart now" and "Shut down" buttons and a tip or power line.
#pragma once

#include "winpe/pages/canvas.h"
#include "winpe/pages/state.h"

namespace orlix::winpe::pages {

void PaintCompletion(Canvas& c, Rect client, const State& state);

// True when the state has a failure text (trimmed, not empty).
bool completionFailed(const State& state);

}  // namespace orlix::winpe::pages
