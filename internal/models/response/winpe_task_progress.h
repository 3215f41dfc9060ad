// One progress report of a WinPE task run, handed to the progress callback
// and kept as the result file's "lastProgress".
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace orlix {
class JsonWriter;
class JsonValue;
}  // namespace orlix

namespace orlix::models {

struct WinPETaskProgress {
    std::string TaskPath;
    std::string ResultPath;
    std::string Type;
    int64_t Version = 0;
    std::string Stage;  // always written
    std::string Message;
    uint64_t OverallPercent = 0;
    uint64_t CurrentStepPercent = 0;
    int64_t CurrentStepIndex = 0;
    int64_t TotalSteps = 0;
    std::string CurrentStepType;
    std::string CurrentStepText;

    bool operator==(const WinPETaskProgress&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskProgress> readJson(const JsonValue& v);
};

}  // namespace orlix::models
