// The progress state the pages paint. One instance per process, guarded by
// the runner's reader-writer lock; painters copy it under the read lock.
#pragma once

#include <cstdint>
#include <string>

namespace orlix::winpe {

struct State {
    int64_t Elapsed = 0;        // whole seconds since the runner started
    std::string StepName;       // already localized
    int32_t Current = 0;        // numerator of the step line
    int32_t Total = 0;          // denominator of the step line
    int32_t TargetPercent = 0;  // upper bar: the current step
    int32_t TotalPercent = 0;   // lower bar: the whole task
    bool Done = false;
    std::string Error;  // non-empty: the task failed
    int32_t Countdown = 0;
    std::string PowerMessage;

    bool operator==(const State&) const = default;
};

}  // namespace orlix::winpe
