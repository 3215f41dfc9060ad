/*
 * Prints the runner's progress as plain text, but only when the text differs from what was printed
 * last. Callers set a flag under the mutex and wake the loop in run, which takes the flags, drops
 * the lock and then renders a fresh snapshot.
 */
#include "winpe/console_view.h"

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"
#include "winpe/i18n/i18n.h"

namespace orlix::winpe {

std::string consoleBar(int32_t percent, int width) {
    // The product is taken in 64 bits and rounded down, so with 30 cells 50% fills 15, 99% fills
    // 29 and only 100% fills the bar. The width must not be negative.
    const int filled = static_cast<int>(std::clamp(percent, 0, 100) * static_cast<int64_t>(width) / 100);
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

std::string ConsoleView::render(const State& s) {
    using i18n::T;
    if (!s.Done) {
        return format("[%ds] %s  %d / %d\n  %s %s %d%%\n  %s %s %d%%", s.Elapsed, s.StepName, s.Current, s.Total,
                      consoleBar(s.TargetPercent, 30), T("progress.current_step"), s.TargetPercent,
                      consoleBar(s.TotalPercent, 30), T("progress.total"), s.TotalPercent);
    }
    std::string text;
    if (!s.Error.empty()) {
        text = format("[%ds] %s\n  %s\n  %s", s.Elapsed, s.StepName, s.Error, T("progress.tip.failed"));
    } else {
        text = format("[%ds] %s\n  %s", s.Elapsed, T("completion.title"),
                      format(T("completion.countdown"), std::max(s.Countdown, 0)));
    }
    if (!s.PowerMessage.empty()) text += "\n  " + s.PowerMessage;
    return text;
}

void ConsoleView::invalidate() {
    {
        std::lock_guard lock(mu_);
        dirty_ = true;
    }
    cv_.notify_all();
}

void ConsoleView::poweredOff(std::string what) {
    {
        std::lock_guard lock(mu_);
        poweredOff_ = true;
        powerWhat_ = std::move(what);
    }
    cv_.notify_all();
}

int ConsoleView::run(const TaskRunner& runner) {
    std::string last;
    for (;;) {
        bool off = false;
        {
            std::unique_lock lock(mu_);
            // The timeout takes a new snapshot about four times a second even when nobody calls
            // invalidate. The predicate catches a flag set before the wait began.
            cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return dirty_ || poweredOff_; });
            dirty_ = false;
            off = poweredOff_;
        }
        const State state = runner.snapshot();
        const std::string text = render(state);
        if (text != last) {
            std::fprintf(out_, "%s\n", text.c_str());
            std::fflush(out_);
            last = text;
        }
        if (off) {
            std::fprintf(out_, "machine going down: %s\n", powerWhat_.c_str());
            std::fflush(out_);
            return 0;
        }
        // Success does not end the loop: it keeps painting the countdown until poweredOff is
        // called.
        if (state.Done && !state.Error.empty()) return 1;
    }
}

}  // namespace orlix::winpe
