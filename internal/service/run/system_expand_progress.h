// Progress weighting of a plan run. Each step gets a fixed share of the whole
// run by its type (moves share theirs by the bytes each one copies), and the
// tracker turns "step i is at p percent" into one overall percent, handing a
// snapshot to the reporter whenever something visible changed.
//
// The tracker belongs to the executor's worker for one run; it has no lock
// and calls the reporter synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/response/system_expand_plan.h"
#include "internal/models/response/system_expand_progress.h"

namespace orlix::service {

using systemExpandProgressReporter = std::function<void(const models::SystemExpandProgress&)>;

// Group weights by step type; a group is spent only when the plan has a step
// of it, so weights are relative to the plan's own total.
inline constexpr uint64_t systemExpandShrinkWeight = 1500;
inline constexpr uint64_t systemExpandMigrateWeight = 3000;
inline constexpr uint64_t systemExpandDeleteWeight = 500;
inline constexpr uint64_t systemExpandExtendWeight = 1500;
inline constexpr uint64_t systemExpandMoveWeight = 7000;

// The bytes a move step will copy as its volume tells now (the used space
// of its file system), or nullopt when it cannot tell.
using systemExpandMoveCopyEstimate = std::function<std::optional<uint64_t>(const models::SystemExpandPlanStep&)>;

// One weight per step, in plan order. Shrink, migrate, delete and extend
// steps split their group equally (the last of a group takes the remainder),
// moves split theirs in proportion to the bytes each copies (`estimate`
// where it tells, else systemExpandMoveStepSize), and any other type gets 0.
std::vector<uint64_t> buildSystemExpandStepWeights(const std::vector<models::SystemExpandPlanStep>& steps,
                                                   const systemExpandMoveCopyEstimate& estimate = {});

// The bytes a move step copies: ExpectedOriginalSize when set, else a
// positive MoveOffsetBytes, else 1.
uint64_t systemExpandMoveStepSize(const models::SystemExpandPlanStep& step);

class systemExpandProgressTracker {
public:
    // `reporter` may be empty: then nothing is ever reported. `estimate`,
    // when given, weighs the moves by what they will copy.
    systemExpandProgressTracker(const models::SystemExpandPlan& plan, systemExpandProgressReporter reporter,
                                const systemExpandMoveCopyEstimate& estimate = {});

    // Reports the step at 0-based position `stepIndex` at `stepPercent`
    // (clamped to 100), unless the snapshot equals the last one reported. An
    // index outside the plan reports nothing.
    void Report(const models::SystemExpandPlanStep& step, int stepIndex, uint64_t stepPercent);

    // Counts the step's weight as done; an index outside the plan is ignored.
    void MarkStepCompleted(int stepIndex);

    const std::vector<uint64_t>& weights() const { return weights_; }
    uint64_t totalWeight() const { return totalWeight_; }
    uint64_t finishedWeight() const { return finishedWeight_; }

private:
    std::vector<uint64_t> weights_;
    uint64_t totalWeight_ = 0;
    uint64_t finishedWeight_ = 0;
    systemExpandProgressReporter reporter_;
    std::optional<models::SystemExpandProgress> last_;
};

// The step's Description, else the step text catalog's text for its type,
// else the type itself.
std::string systemExpandStepText(const models::SystemExpandPlanStep& step);

// The default reporter: one line on standard output.
void printSystemExpandExecutionProgress(const models::SystemExpandProgress& progress);

// At most 100.
uint64_t clampSystemExpandPercent(uint64_t percent);

// The step's Index when it is 1 or more, else `stepIndex` + 1.
int64_t systemExpandStepDisplayIndex(const models::SystemExpandPlanStep& step, int stepIndex);

}  // namespace orlix::service
