// The window's font and language, settled with GDI before the window exists
// (the rule is in winpe/page_font.h). Windows only; this header stays free of
// Windows headers so main can include it.
#pragma once

#include <cstdio>
#include <string>

namespace orlix::winpe::windows {

// Asks GDI which installed font can draw the current window language's
// texts. When none can, switches the window catalog to English and writes
// why to `console`, one line. Returns the face the pages are drawn in.
// Call on the thread that will run the window, before the runner fills the
// State with its first texts.
std::string settlePageFont(std::FILE* console);

}  // namespace orlix::winpe::windows
