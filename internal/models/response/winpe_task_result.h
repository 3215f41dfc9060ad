// The task file the desktop client leaves before restarting into WinPE, and
// the result file the program writes back for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/operation_execution_result.h"
#include "internal/models/response/winpe_task_diagnostics.h"
#include "internal/models/response/winpe_task_progress.h"

namespace orlix::models {

// Result states.
inline constexpr std::string_view WinPETaskStatusRunning = "running";
// Status is a plain string compared with these texts, and they are stored in the result file, so
// changing one breaks the match with files already written.
inline constexpr std::string_view WinPETaskStatusSucceeded = "succeeded";
inline constexpr std::string_view WinPETaskStatusFailed = "failed";

// The input side: it has a reader and no writer. Request is held by value here, while a result may
// be without one.
struct OperationWinPETask {
    std::string Type;
    int64_t Version = 0;
    std::string CreatedAt;
    std::string ResultPath;
    BuildOperationPlanRequest Request;

    static Result<OperationWinPETask> readJson(const JsonValue& v);
};

// The output side, read back as well as written.
struct WinPETaskResult {
    std::string TaskPath;
    std::string ResultPath;
    std::string JournalPath;
    std::string Type;
    int64_t Version = 0;
    std::string Status;
    std::string Stage;
    std::string Message;
    std::string StartedAt;
    std::string CompletedAt;
    // Unset is distinct from a request whose fields are all empty.
    std::optional<BuildOperationPlanRequest> Request;
    std::string Error;
    std::optional<WinPETaskProgress> LastProgress;
    std::optional<WinPETaskDiagnostics> Diagnostics;
    // The type is fully qualified because the member has the same name, which would otherwise hide
    // it inside this struct.
    std::optional<orlix::models::OperationExecutionResult> OperationExecutionResult;

    void writeJson(JsonWriter& w) const;
    static Result<WinPETaskResult> readJson(const JsonValue& v);
};

}  // namespace orlix::models
