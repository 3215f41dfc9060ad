/*
 * Reads the task that a WinPE run starts from, and reads and writes the result that describes the
 * run. Keys are matched by hand in writeJson and readJson, so the two lists must change together.
 * Each reader fills a local value and returns at the first failing field, so a partly read record
 * does not reach the caller.
 */
#include "internal/models/response/winpe_task_result.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::models {

Result<OperationWinPETask> OperationWinPETask::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationWinPETask"));
    OperationWinPETask t;
    TRY(r.get("type", t.Type));
    TRY(r.get("version", t.Version));
    TRY(r.get("createdAt", t.CreatedAt));
    TRY(r.get("resultPath", t.ResultPath));
    TRY(r.get("request", t.Request));
    return t;
}

void WinPETaskResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    // The paths, status and startedAt use field and so appear even when empty; a consumer can look
    // for these keys in a result of any state.
    w.field("taskPath", TaskPath);
    w.field("resultPath", ResultPath);
    w.fieldOmitEmpty("journalPath", JournalPath);
    w.fieldOmitEmpty("type", Type);
    w.fieldOmitEmpty("version", Version);
    w.field("status", Status);
    w.fieldOmitEmpty("stage", Stage);
    w.fieldOmitEmpty("message", Message);
    w.field("startedAt", StartedAt);
    w.fieldOmitEmpty("completedAt", CompletedAt);
    w.fieldOmitEmpty("request", Request);
    w.fieldOmitEmpty("error", Error);
    // A nested WinPETaskProgress object, so a change to that type's keys also changes the result
    // file.
    w.fieldOmitEmpty("lastProgress", LastProgress);
    w.fieldOmitEmpty("diagnostics", Diagnostics);
    w.fieldOmitEmpty("operationExecutionResult", OperationExecutionResult);
    w.endObject();
}

Result<WinPETaskResult> WinPETaskResult::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskResult"));
    WinPETaskResult t;
    TRY(r.get("taskPath", t.TaskPath));
    TRY(r.get("resultPath", t.ResultPath));
    TRY(r.get("journalPath", t.JournalPath));
    TRY(r.get("type", t.Type));
    TRY(r.get("version", t.Version));
    // Taken as plain text: a status other than running, succeeded or failed is not refused here.
    TRY(r.get("status", t.Status));
    TRY(r.get("stage", t.Stage));
    TRY(r.get("message", t.Message));
    TRY(r.get("startedAt", t.StartedAt));
    TRY(r.get("completedAt", t.CompletedAt));
    TRY(r.get("request", t.Request));
    TRY(r.get("error", t.Error));
    TRY(r.get("lastProgress", t.LastProgress));
    TRY(r.get("diagnostics", t.Diagnostics));
    TRY(r.get("operationExecutionResult", t.OperationExecutionResult));
    return t;
}

}  // namespace orlix::models
