/*
 * Chooses the page by Done alone; a failed task also sets Done and so gets the completion page.
 */
#include "winpe/pages/paint.h"

#include "winpe/pages/completion_page.h"
#include "winpe/pages/progress_page.h"

namespace orlix::winpe::pages {

bool ShouldShowCompletion(const State& state) { return state.Done; }

void Paint(Canvas& c, Rect client, const State& state) {
    if (ShouldShowCompletion(state))
        PaintCompletion(c, client, state);
    else
        PaintProgress(c, client, state);
}

}  // namespace orlix::winpe::pages
