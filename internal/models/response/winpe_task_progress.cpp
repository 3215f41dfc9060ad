/*
 * Turns a progress report into a JSON object and back. Both directions spell the keys out by hand,
 * so a key changed in writeJson must change in readJson too, or saved reports lose that value.
 * Reading stops at the first field that fails and hands its error to the caller.
 */
#include "internal/models/response/winpe_task_progress.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::models {

void WinPETaskProgress::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldOmitEmpty("taskPath", TaskPath);
    w.fieldOmitEmpty("resultPath", ResultPath);
    w.fieldOmitEmpty("type", Type);
    w.fieldOmitEmpty("version", Version);
    // Written with field, unlike its neighbours, so the key is there even when the text is empty.
    w.field("stage", Stage);
    w.fieldOmitEmpty("message", Message);
    w.fieldOmitEmpty("overallPercent", OverallPercent);
    w.fieldOmitEmpty("currentStepPercent", CurrentStepPercent);
    w.fieldOmitEmpty("currentStepIndex", CurrentStepIndex);
    w.fieldOmitEmpty("totalSteps", TotalSteps);
    w.fieldOmitEmpty("currentStepType", CurrentStepType);
    w.fieldOmitEmpty("currentStepText", CurrentStepText);
    w.endObject();
}

Result<WinPETaskProgress> WinPETaskProgress::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "WinPETaskProgress"));
    // Filled field by field and returned only after the last one succeeds, so a caller gets no
    // half-read report.
    WinPETaskProgress p;
    TRY(r.get("taskPath", p.TaskPath));
    TRY(r.get("resultPath", p.ResultPath));
    TRY(r.get("type", p.Type));
    TRY(r.get("version", p.Version));
    TRY(r.get("stage", p.Stage));
    TRY(r.get("message", p.Message));
    TRY(r.get("overallPercent", p.OverallPercent));
    TRY(r.get("currentStepPercent", p.CurrentStepPercent));
    TRY(r.get("currentStepIndex", p.CurrentStepIndex));
    TRY(r.get("totalSteps", p.TotalSteps));
    TRY(r.get("currentStepType", p.CurrentStepType));
    TRY(r.get("currentStepText", p.CurrentStepText));
    return p;
}

}  // namespace orlix::models
