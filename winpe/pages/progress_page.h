// The page shown while the task runs: logo, elapsed-time title, step line,
// the step and total bars with their percentages, and the warning tip.
#pragma once

#include <string>
#include <string_view>

#include "winpe/pages/canvas.h"
#include "winpe/pages/state.h"

namespace orlix::winpe::pages {

void PaintProgress(Canvas& c, Rect client, const State& state);

// "<step> (<current> / <total>，<percent>%)" with the percent to one decimal.
// The comma is the full-width one the page has always shown, in every
// language, so a font must have it too.
inline constexpr std::string_view progressStepLineFormat = "%s (%d / %d\xEF\xBC\x8C%.1f%%)";
std::string progressStepLine(const State& state);

}  // namespace orlix::winpe::pages
