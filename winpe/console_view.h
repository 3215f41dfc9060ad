// A console view of the runner's State, for running the program on a disk
// lab without a window: the localized step name, the step line, both
// percentages as bars and the elapsed time; then the completion or failure
// text and the countdown; and the power line. It prints a line whenever
// what it would paint changes.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "winpe/pages/state.h"
#include "winpe/task_runner.h"

namespace orlix::winpe {

class ConsoleView {
public:
    explicit ConsoleView(std::FILE* out) : out_(out) {}

    // The repaint hook: wakes the view.
    void invalidate();
    // Tells the view the machine went down ("wpeutil.exe reboot", ...).
    void poweredOff(std::string what);

    // Paints until the task failed (returns 1) or the machine went down
    // after a restart or shutdown request (returns 0).
    int run(const TaskRunner& runner);

    // The lines one State paints, without a trailing newline.
    static std::string render(const State& state);

private:
    std::FILE* out_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool dirty_ = true;
    bool poweredOff_ = false;
    std::string powerWhat_;
};

// "[#####.....]" of `width` cells for a percent, clamped to 0..100.
std::string consoleBar(int32_t percent, int width);

}  // namespace orlix::winpe
