/*
 * Turns the outcome of a plan run into JSON and back. Both directions spell each key by hand, so a
 * key renamed on one side only is no longer found by the other. The plan is handed over whole, and
 * its own keys are settled by SystemExpandPlan.
 */
#include "internal/models/response/operation_execution_result.h"

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace orlix::models {

void OperationExecutionResult::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.fieldOmitEmpty("operationId", OperationID);
    w.fieldOmitEmpty("journalPath", JournalPath);
    w.fieldOmitEmpty("status", Status);
    w.fieldOmitEmpty("executionEnvironment", ExecutionEnvironment);
    w.fieldOmitEmpty("requiredExecutionEnvironment", RequiredExecutionEnvironment);
    // A count of 0 leaves no key, so a reader cannot tell "0 bytes" from "never set".
    w.fieldOmitEmpty("requestedBytes", RequestedBytes);
    w.fieldOmitEmpty("actualBytes", ActualBytes);
    w.fieldOmitEmpty("warnings", Warnings);
    w.fieldOmitEmpty("error", Error);
    w.field("plan", Plan);
    w.endObject();
}

// Fills x key by key. The first failed read returns its error, so no half-filled result gets out.
Result<OperationExecutionResult> OperationExecutionResult::readJson(const JsonValue& v) {
    JsonObjectReader r = TRY(JsonObjectReader::open(v, "OperationExecutionResult"));
    OperationExecutionResult x;
    TRY(r.get("operationId", x.OperationID));
    TRY(r.get("journalPath", x.JournalPath));
    TRY(r.get("status", x.Status));
    TRY(r.get("executionEnvironment", x.ExecutionEnvironment));
    TRY(r.get("requiredExecutionEnvironment", x.RequiredExecutionEnvironment));
    TRY(r.get("requestedBytes", x.RequestedBytes));
    TRY(r.get("actualBytes", x.ActualBytes));
    TRY(r.get("warnings", x.Warnings));
    TRY(r.get("error", x.Error));
    TRY(r.get("plan", x.Plan));
    return x;
}

}  // namespace orlix::models
