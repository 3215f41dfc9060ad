// Paints the whole client area from one copy of the progress State: the
// completion page once the task has ended, the progress page before.
#pragma once

#include "winpe/pages/canvas.h"
#include "winpe/pages/state.h"

namespace orlix::winpe::pages {

bool ShouldShowCompletion(const State& state);
void Paint(Canvas& c, Rect client, const State& state);

}  // namespace orlix::winpe::pages
