// What the plan executor returns: the run's identity and outcome plus the
// executed copy of the plan, each step carrying its final Status and Error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/models/response/system_expand_plan.h"

namespace orlix::models {

// Result states (OperationExecutionResult.Status).
inline constexpr std::string_view ExecutionStatusRunning = "running";
inline constexpr std::string_view ExecutionStatusSucceeded = "succeeded";
inline constexpr std::string_view ExecutionStatusFailed = "failed";

// Execution environments.
inline constexpr std::string_view ExecutionEnvironmentWinPE = "winpe";
inline constexpr std::string_view ExecutionEnvironmentLocal = "local";

struct OperationExecutionResult {
    std::string OperationID;
    std::string JournalPath;
    std::string Status;
    std::string ExecutionEnvironment;
    std::string RequiredExecutionEnvironment;  // not filled by this system
    uint64_t RequestedBytes = 0;
    uint64_t ActualBytes = 0;
    std::vector<std::string> Warnings;
    std::string Error;
    SystemExpandPlan Plan;  // always written

    bool operator==(const OperationExecutionResult&) const = default;

    void writeJson(JsonWriter& w) const;
    static Result<OperationExecutionResult> readJson(const JsonValue& v);
};

}  // namespace orlix::models
