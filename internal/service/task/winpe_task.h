// The WinPE task run: read the task file the desktop client left, check its
// kind and version, make sure the program runs inside WinPE, build the plan,
// have the executor run it, and write the outcome as the result file where
// the client finds it after the next Windows start. Stages are reported to
// a callback as they pass. Whatever goes wrong, a result file is attempted;
// after a failure it is written twice, the second time with diagnostics.
//
// Runs synchronously on the caller's worker; the callback is called on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/models/response/system_expand_progress.h"
#include "internal/models/response/winpe_task_result.h"

namespace orlix::service {

inline constexpr std::string_view winPETaskResultFileName = "operation_result.json";
inline constexpr std::string_view winPETaskDataFolder = "Orlix";
inline constexpr std::string_view winPETaskExecutionEnvironment = "winpe";
inline constexpr std::string_view winPETaskTypeOperation = "operation";
inline constexpr int64_t winPETaskVersion = 1;

// Stages of a run, in the order they pass.
inline constexpr std::string_view winPEStageLoadingTask = "loading_task";
inline constexpr std::string_view winPEStageValidatingEnvironment = "validating_environment";
inline constexpr std::string_view winPEStageBuildingPlan = "building_plan";
inline constexpr std::string_view winPEStageExecutingPlan = "executing_plan";
inline constexpr std::string_view winPEStageCompleted = "completed";
inline constexpr std::string_view winPEStageFailed = "failed";

// "operation requires WinPE"
extern const Error ErrOperationRequiresWinPE;

using WinPETaskProgressCallback = std::function<void(const models::WinPETaskProgress&)>;

// What a run gives back: the result record, always, and the task's error.
struct WinPETaskOutcome {
    models::WinPETaskResult result;
    std::optional<Error> error;
};

// The task service. The window uses a fresh one per run; it keeps nothing.
class Disk {
public:
    WinPETaskOutcome RunWinPETask(std::string_view taskPath, const WinPETaskProgressCallback& callback);
};

struct winPETaskEnvelope {
    std::string data;  // the file's bytes
    std::string type;
    int64_t version = 0;
};
Result<winPETaskEnvelope> readWinPETaskEnvelope(std::string_view taskPath);
Result<std::string> parseWinPETaskResultPath(std::string_view data);
Result<models::OperationWinPETask> parseOperationWinPETask(std::string_view data);

// Where the result goes unless the task names a place.
std::string defaultWinPETaskResultPath(std::string_view taskPath);
// %LocalAppData%\Orlix\... outside WinPE; <offline Windows root>\Orlix\...
// inside it.
Result<std::string> systemExpandWinPEResultFilePath();
// The path to open: inside WinPE a drive-letter path is re-rooted onto the
// offline Windows partition, since the client wrote it from running Windows.
Result<std::string> resolveWinPETaskResultPath(std::string_view path);
Result<std::string> resolveWinPEOperationJournalPath(std::string_view path);
Result<std::string> prepareWinPETaskJournalPathForExecution(const models::WinPETaskResult* result);

void reportWinPETaskProgress(models::WinPETaskResult& result, const WinPETaskProgressCallback& callback,
                             models::WinPETaskProgress progress);
models::WinPETaskProgress mapSystemExpandProgressToWinPETaskProgress(const models::WinPETaskResult& result,
                                                                     const models::SystemExpandProgress& progress);
// Ends the run: status, the final progress record, and the result file
// (twice after a failure). Returns the task error, joined with write errors.
WinPETaskOutcome completeWinPETaskResult(models::WinPETaskResult result, const WinPETaskProgressCallback& callback,
                                         std::optional<Error> taskErr);
Status writeWinPETaskResult(const models::WinPETaskResult* result);

}  // namespace orlix::service
