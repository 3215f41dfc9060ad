/*
 * Provides the real and the scaled clock, and the signal that can cut their sleeps short. The
 * scaled clock shortens the period and hands the waiting to the real one, so both stop in the same
 * way.
 */
#include "winpe/runner_clock.h"

#include <thread>

namespace orlix::winpe {

void StopSignal::close() {
    {
        // Set under the mutex, so a waiter cannot check the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    // The predicate ignores spurious wake-ups, returns at once if already closed, and gives the
    // result at the deadline.
    return cv_.wait_until(lock, deadline, [this] { return closed_; });
}

namespace {

class SystemRunnerClock final : public RunnerClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleep(std::chrono::milliseconds period, const StopSignal* stop) override {
        const auto deadline = std::chrono::steady_clock::now() + period;
        if (stop == nullptr) {
            std::this_thread::sleep_until(deadline);
            return true;
        }
        // Inverted: a closed signal means that the sleep was cut short.
        return !stop->waitUntil(deadline);
    }
};

}  // namespace

RunnerClock& systemRunnerClock() {
    static SystemRunnerClock clock;
    return clock;
}

ScaledRunnerClock::ScaledRunnerClock(unsigned factor)
    : factor_(factor == 0 ? 1 : factor), origin_(std::chrono::steady_clock::now()) {}

RunnerClock::time_point ScaledRunnerClock::now() {
    const auto real = std::chrono::steady_clock::now() - origin_;
    // With factor 10, 3 real seconds after the origin read as 30.
    return origin_ + real * factor_;
}

bool ScaledRunnerClock::sleep(std::chrono::milliseconds period, const StopSignal* stop) {
    // The division drops fractions: 1000 ms at factor 60 waits 16 ms, and a period below the
    // factor does not wait at all.
    return systemRunnerClock().sleep(std::chrono::duration_cast<std::chrono::milliseconds>(period / factor_), stop);
}

}  // namespace orlix::winpe
