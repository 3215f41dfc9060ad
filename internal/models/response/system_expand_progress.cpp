/*
 * Writes one progress snapshot as a JSON object.
 */
#include "internal/models/response/system_expand_progress.h"

#include "internal/base/json_writer.h"

namespace orlix::models {

void SystemExpandProgress::writeJson(JsonWriter& w) const {
    w.beginObject();
    // The four numbers are written even when 0, so a run at its very start still reports
    // "overallPercent": 0.
    w.field("overallPercent", OverallPercent);
    w.field("currentStepPercent", CurrentStepPercent);
    w.field("currentStepIndex", CurrentStepIndex);
    w.field("totalSteps", TotalSteps);
    w.fieldOmitEmpty("currentStepType", CurrentStepType);
    w.fieldOmitEmpty("currentStepText", CurrentStepText);
    w.endObject();
}

}  // namespace orlix::models
