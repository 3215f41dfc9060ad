// The progress window: one borderless 880 × 540 popup of the class
// "ZunaPartitionProgressWindow", centred, painted entirely from copies of
// the runner's State through an off-screen bitmap. It starts the runner when
// it is created, lets the header drag it while the task runs, turns released
// clicks on the completion buttons into power requests, swallows Escape, and
// repaints whenever a worker posts the repaint message. On a work area
// smaller than the page it shrinks with the page's proportions and shows the
// page stretched (winpe/pages/page_scale.h). Windows only; this header stays
// free of Windows headers so main can include it.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "winpe/task_runner.h"

namespace orlix::winpe::windows {

// Registers the window class, creates the window (its creation starts
// `runner` on `taskPath`), centres and shows it, and runs the message loop
// on the calling thread until the window is destroyed. The page texts are
// drawn in `pageFace` (see settlePageFont). Fails with "RegisterClassEx
// failed" or "CreateWindowEx failed" before any loop runs. `runner` must
// outlive the call.
Status runProgressWindow(TaskRunner& runner, std::string taskPath, std::string pageFace);

// Posts the repaint message (WM_APP + 1) to the window. Any thread; does
// nothing while no window exists. Meant as the runner's repaint hook.
void postRepaint();

// Asks the window to go away because the machine went down (a lab's power
// request succeeded). Any thread.
void postMachineDown();

}  // namespace orlix::winpe::windows
