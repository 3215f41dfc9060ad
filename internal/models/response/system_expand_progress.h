// One progress snapshot of a plan run: the weighted overall percent and where
// the running step stands. Made by the progress tracker of the executor and
// turned into the task progress the window shows.
#pragma once

#include <cstdint>
#include <string>

namespace orlix {
class JsonWriter;
}

namespace orlix::models {

struct SystemExpandProgress {
    uint64_t OverallPercent = 0;      // 0 to 100
    uint64_t CurrentStepPercent = 0;  // 0 to 100
    int64_t CurrentStepIndex = 0;     // 1-based
    int64_t TotalSteps = 0;
    std::string CurrentStepType;  // left out of JSON when empty
    std::string CurrentStepText;  // left out of JSON when empty

    bool operator==(const SystemExpandProgress&) const = default;

    void writeJson(JsonWriter& w) const;
};

}  // namespace orlix::models
