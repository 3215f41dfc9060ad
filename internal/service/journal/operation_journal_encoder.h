// Serializing a run's journals without serializing the same things again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_writer.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

// Serializes the journals of one run byte for byte as
// OperationJournal::writeJson does, reusing earlier work: the plan, which a
// run never changes, is serialized once (again only when it differs), and
// each step's checkpoints are serialized once each. Checkpoints are assumed
// to change only at the end of a step's list: appended, or taken back after
// a failed write; cached ones from the first that differs at the end on are
// serialized afresh.
class operationJournalEncoder {
public:
    // SHA-256 of the compact serialization with "checksum" as "", in
    // lower-case hex. Fails only when the SHA-256 library does.
    Result<std::string> checksum(const OperationJournal& journal);
    // The file content: indented serialization and one line feed, in `out`.
    void file(const OperationJournal& journal, std::string& out);

private:
    struct StepCache {
        std::vector<OperationJournalCheckpoint> items;
        std::string compact;                          // elements joined, as inside "[...]"
        std::string indented;                         // elements, each on its lines at their depth
        std::vector<std::pair<size_t, size_t>> ends;  // both lengths after each element
    };
    class Out;

    void refresh(const OperationJournal& journal);
    void refreshSteps(const std::vector<OperationJournalStep>& steps);
    void emit(const OperationJournal& journal, JsonStyle style, bool emptyChecksum, Out& out) const;
    void emitStep(const OperationJournalStep& step, const StepCache& cache, JsonStyle style, Out& out) const;

    std::optional<models::SystemExpandPlan> plan_;
    std::string planCompact_;
    std::string planIndented_;  // as it reads one level deep
    std::vector<StepCache> steps_;
    std::string scratch_;
};

}  // namespace orlix::service
