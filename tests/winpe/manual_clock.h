// A runner clock that moves only when the test says so, so a 30-second
// countdown is a loop of advance() calls. Sleepers wake when the clock has
// passed their deadline; tests wait for the workers to be asleep before
// advancing, so no tick is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "winpe/runner_clock.h"

namespace orlix::winpe::testing {

class ManualClock final : public RunnerClock {
public:
    time_point now() override {
        std::lock_guard lock(mu_);
        return now_;
    }

    bool sleep(std::chrono::milliseconds period, const StopSignal* stop) override {
        std::unique_lock lock(mu_);
        const time_point deadline = now_ + period;
        auto entry = deadlines_.emplace(deadline, stop);
        cv_.notify_all();
        while (!(stop && stop->closed()) && now_ < deadline) cv_.wait_for(lock, std::chrono::milliseconds(2));
        deadlines_.erase(entry);
        cv_.notify_all();
        return !(stop && stop->closed());
    }

    // Moves the clock on; sleepers whose deadline passed wake up.
    void advance(std::chrono::milliseconds d) {
        {
            std::lock_guard lock(mu_);
            now_ += d;
        }
        cv_.notify_all();
    }

    // Waits (real time, at most 5 s) until `n` workers sleep towards a
    // deadline still ahead of the clock.
    bool waitForSleepers(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return pending() >= n; });
    }

    // Waits until exactly `n` workers sleep on the clock, all towards a
    // deadline still ahead (none is about to wake or leave).
    bool waitForExactly(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(5),
                            [&] { return static_cast<int>(deadlines_.size()) == n && pending() == n; });
    }

    // Waits until no worker sleeps on the clock any more.
    bool waitForNoSleepers() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return deadlines_.empty(); });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    time_point now_{};
    // Each sleeper's deadline and stop signal (may be null).
    std::multimap<time_point, const StopSignal*> deadlines_;

    // Sleepers that will really sleep on: deadline ahead, not stopped.
    int pending() const {
        int n = 0;
        for (const auto& [d, stop] : deadlines_) n += d > now_ && !(stop && stop->closed()) ? 1 : 0;
        return n;
    }
};

}  // namespace orlix::winpe::testing
