// The task file, as the program reads it before anything else: the result
// path scan, then the whole task with its request.
#include "fuzz/fuzz_target.h"
#include "internal/service/task/winpe_task.h"

ORLIX_FUZZ_TARGET(task_request) {
    const std::string_view text = orlix::fuzz::asText(data);
    (void)orlix::service::parseWinPETaskResultPath(text);
    (void)orlix::service::parseOperationWinPETask(text);
}
