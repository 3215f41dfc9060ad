// Time for the runner's workers: the elapsed ticker, the completion
// countdown and the power request's pending timer. Injectable so tests and
// lab demonstrations need not wait real seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orlix::winpe {

// A signal that can be closed once and waited on; closing wakes every waiter.
class StopSignal {
public:
    void close();
    bool closed() const;
    // Waits until closed or `deadline` passes on the real clock; true when closed.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool closed_ = false;
};

class RunnerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~RunnerClock() = default;
    virtual time_point now() = 0;
    // Sleeps for `period` of this clock's time. Returns false at once when
    // `stop` (may be null) is or becomes closed first.
    virtual bool sleep(std::chrono::milliseconds period, const StopSignal* stop) = 0;
};

// Real time.
RunnerClock& systemRunnerClock();

// Real time running `factor` times faster (lab demonstrations: a 30-second
// countdown in a fraction of a second).
class ScaledRunnerClock final : public RunnerClock {
public:
    explicit ScaledRunnerClock(unsigned factor);
    time_point now() override;
    bool sleep(std::chrono::milliseconds period, const StopSignal* stop) override;

private:
    unsigned factor_;
    time_point origin_;
};

}  // namespace orlix::winpe
