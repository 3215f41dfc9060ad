/*
 * Turns a plan's steps into integer weights, and a step's own percent into one overall percent for
 * the run. The weights are computed once, when the tracker is built. From then on Report adds the
 * current step's part to the finished total, and MarkStepCompleted moves a whole step into that
 * total. A step must be reported before it is marked and marked just once, since the tracker keeps
 * only the sum and not which steps are in it.
 */
#include "internal/service/run/system_expand_progress.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/i18n/i18n.h"

namespace orlix::service {

namespace {

using models::SystemExpandPlanStep;

// Integer division can lose a few units, so the last position takes what is left and the group
// adds up to exactly groupWeight. A weight of 500 over three steps gives 166, 166 and 168.
void assignSystemExpandEqualWeights(std::vector<uint64_t>& weights, const std::vector<size_t>& positions,
                                    uint64_t groupWeight) {
    // Both the division by the size and back() below need at least one position.
    if (positions.empty()) return;
    const uint64_t share = groupWeight / positions.size();
    for (size_t i = 0; i + 1 < positions.size(); ++i) weights[positions[i]] = share;
    weights[positions.back()] = groupWeight - share * (positions.size() - 1);
}

// Sizes are 64-bit byte counts, so their sum and the products with the group
// weight are taken in 128 bits: no plan can make the shares overflow.
void assignSystemExpandMoveWeights(std::vector<uint64_t>& weights, const std::vector<size_t>& positions,
                                   const std::vector<uint64_t>& sizes, unsigned __int128 totalSize) {
    if (positions.empty()) return;
    // Guards the division below; the moves then split their weight equally.
    if (totalSize == 0) {
        assignSystemExpandEqualWeights(weights, positions, systemExpandMoveWeight);
        return;
    }
    uint64_t given = 0;
    // Each share is rounded down, so `given` cannot exceed the group weight and the final
    // subtraction cannot wrap. Sizes 1 and 2 give 7000 * 1 / 3 = 2333 for the first move and 7000
    // - 2333 = 4667 for the last.
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        const auto share =
            static_cast<uint64_t>(systemExpandMoveWeight * static_cast<unsigned __int128>(sizes[i]) / totalSize);
        weights[positions[i]] = share;
        given += share;
    }
    weights[positions.back()] = systemExpandMoveWeight - given;
}

}  // namespace

// The result is never 0, so a plan with a move always has a total size above 0. The distance is
// tested before the cast because a negative one would become a huge unsigned size.
uint64_t systemExpandMoveStepSize(const SystemExpandPlanStep& step) {
    if (step.ExpectedOriginalSize > 0) return step.ExpectedOriginalSize;
    if (step.MoveOffsetBytes > 0) return static_cast<uint64_t>(step.MoveOffsetBytes);
    return 1;
}

std::vector<uint64_t> buildSystemExpandStepWeights(const std::vector<SystemExpandPlanStep>& steps,
                                                   const systemExpandMoveCopyEstimate& estimate) {
    std::vector<uint64_t> weights(steps.size(), 0);
    std::vector<size_t> shrink, migrate, remove, extend, move;
    // Runs parallel to `move`: moveSizes[k] is the size of the step at position move[k].
    std::vector<uint64_t> moveSizes;
    unsigned __int128 totalMoveSize = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        // A step of an unknown type weighs nothing; running it fails.
        if (!steps[i].Type.value()) continue;
        switch (*steps[i].Type.value()) {
            case models::StepType::ShrinkSourcePartition: shrink.push_back(i); break;
            case models::StepType::MigrateSourcePartitionFiles: migrate.push_back(i); break;
            case models::StepType::DeleteSourcePartition: remove.push_back(i); break;
            case models::StepType::ExtendTargetPartition: extend.push_back(i); break;
            case models::StepType::MovePartitionLeft:
            case models::StepType::MovePartitionRight: {
                move.push_back(i);
                std::optional<uint64_t> copies = estimate ? estimate(steps[i]) : std::nullopt;
                // An estimate of 0 counts as no estimate, so the move still gets a size of at
                // least 1.
                moveSizes.push_back(copies && *copies > 0 ? *copies : systemExpandMoveStepSize(steps[i]));
                totalMoveSize += moveSizes.back();
                break;
            }
        }
    }
    // A step's position is in one group at most, so these calls never overwrite each other. One
    // shrink and two moves of equal size get 1500, 3500 and 3500.
    assignSystemExpandEqualWeights(weights, shrink, systemExpandShrinkWeight);
    assignSystemExpandEqualWeights(weights, migrate, systemExpandMigrateWeight);
    assignSystemExpandEqualWeights(weights, remove, systemExpandDeleteWeight);
    assignSystemExpandEqualWeights(weights, extend, systemExpandExtendWeight);
    assignSystemExpandMoveWeights(weights, move, moveSizes, totalMoveSize);
    return weights;
}

systemExpandProgressTracker::systemExpandProgressTracker(const models::SystemExpandPlan& plan,
                                                         systemExpandProgressReporter reporter,
                                                         const systemExpandMoveCopyEstimate& estimate)
    : weights_(buildSystemExpandStepWeights(plan.Steps, estimate)), reporter_(std::move(reporter)) {
    // Stays 0 for a plan that is empty or has only steps of unknown type.
    for (uint64_t w : weights_) totalWeight_ += w;
}

void systemExpandProgressTracker::Report(const SystemExpandPlanStep& step, int stepIndex, uint64_t stepPercent) {
    // The sign is tested before the cast, which would turn a negative index into a very large one.
    if (!reporter_ || stepIndex < 0 || static_cast<size_t>(stepIndex) >= weights_.size()) return;
    const uint64_t percent = clampSystemExpandPercent(stepPercent);

    models::SystemExpandProgress progress;
    // With weights 1500 and 7000, the first step finished and the second at 50 percent, this is
    // (150000 + 350000) / 8500 = 58. A total of 0 skips the division and leaves the field at its
    // default.
    if (totalWeight_ != 0)
        progress.OverallPercent = clampSystemExpandPercent(
            (finishedWeight_ * 100 + percent * weights_[static_cast<size_t>(stepIndex)]) / totalWeight_);
    progress.CurrentStepPercent = percent;
    progress.CurrentStepIndex = systemExpandStepDisplayIndex(step, stepIndex);
    progress.TotalSteps = static_cast<int64_t>(weights_.size());
    progress.CurrentStepType = step.Type.text();
    progress.CurrentStepText = systemExpandStepText(step);

    // Moves report every percent and migrations every file; only changes
    // reach the window.
    if (last_ && *last_ == progress) return;
    last_ = progress;
    reporter_(progress);
}

// Reports nothing itself; the added weight shows in the next Report.
void systemExpandProgressTracker::MarkStepCompleted(int stepIndex) {
    if (stepIndex < 0 || static_cast<size_t>(stepIndex) >= weights_.size()) return;
    finishedWeight_ += weights_[static_cast<size_t>(stepIndex)];
}

std::string systemExpandStepText(const SystemExpandPlanStep& step) {
    if (!step.Description.empty()) return step.Description;
    // The catalog key is the type's text behind "step.", so a new step type needs an entry there.
    // A type that was not recognised has no value and is shown as its raw text.
    if (step.Type.value()) return i18n::T("step." + step.Type.text());
    return step.Type.text();
}

void printSystemExpandExecutionProgress(const models::SystemExpandProgress& progress) {
    const std::string line =
        format("系统扩容进度: 总进度=%d%%, 当前步骤=%d/%d, 步骤类型=%s, 当前步骤进度=%d%%, 说明=%s\n",
               progress.OverallPercent, progress.CurrentStepIndex, progress.TotalSteps, progress.CurrentStepType,
               progress.CurrentStepPercent, progress.CurrentStepText);
    // The finished line is written by length and not used as a format string, so a percent sign in
    // a description does no harm. The flush makes the line appear at once even when output is
    // redirected.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

uint64_t clampSystemExpandPercent(uint64_t percent) { return percent > 100 ? 100 : percent; }

// An Index below 1 counts as not set, so the step at position 0 is shown as 1.
int64_t systemExpandStepDisplayIndex(const SystemExpandPlanStep& step, int stepIndex) {
    if (step.Index >= 1) return step.Index;
    return static_cast<int64_t>(stepIndex) + 1;
}

}  // namespace orlix::service
