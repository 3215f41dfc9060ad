// Progress weighting: the share of each step by type and move size, the
// overall percent a plan run shows, and what reaches the reporter.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/service/run/system_expand_progress.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::SystemExpandPlan;
using models::SystemExpandPlanStep;
using models::SystemExpandProgress;

// Builds small expansion plans in memory and checks how fixed group shares are divided among
// steps, how the tracker turns those weights and a step's own percent into an overall percent, and
// what text or JSON a snapshot becomes. The builders make bare steps and planOf numbers them from
// 1, while the tracker is addressed by positions from 0. A Recorder serves as the reporter and
// keeps the snapshots in arrival order. Report and MarkStepCompleted are separate calls: only the
// second adds a step's weight to the finished total that later steps build on.
constexpr uint64_t GiB = 1024ull * 1024 * 1024;

SystemExpandPlanStep step(std::string_view type, uint64_t originalSize = 0, int64_t moveOffset = 0) {
    SystemExpandPlanStep s;
    s.Type = std::string(type);
    s.ExpectedOriginalSize = originalSize;
    s.MoveOffsetBytes = moveOffset;
    return s;
}

SystemExpandPlanStep shrink() { return step("shrink_source_partition"); }
SystemExpandPlanStep migrate() { return step("migrate_source_partition_files"); }
SystemExpandPlanStep remove() { return step("delete_source_partition"); }
SystemExpandPlanStep extend() { return step("extend_target_partition"); }
SystemExpandPlanStep left(uint64_t size, int64_t offset = 0) { return step("move_partition_left", size, offset); }
SystemExpandPlanStep right(uint64_t size, int64_t offset = 0) { return step("move_partition_right", size, offset); }

SystemExpandPlan planOf(std::vector<SystemExpandPlanStep> steps) {
    SystemExpandPlan plan;
    // An Index of 0 counts as unset when a step is displayed, so plan steps are numbered from 1
    // and show that number directly.
    for (size_t i = 0; i < steps.size(); ++i) steps[i].Index = static_cast<int64_t>(i) + 1;
    plan.Steps = std::move(steps);
    return plan;
}

// Each group has its own budget: 1500 for shrinking, 3000 for migrating, 500 for deleting, 7000
// for moves in both directions together and 1500 for extending. The budget of an absent group is
// not handed to the others, so the migration plan totals 12000 and shrink with extend 3000. Shares
// are rounded down and the last step of a group takes what is left: 500 over three deletes gives
// 166, 166 and 168. Moves divide by size, so 40 and 60 GiB get 7000 * 40 / 100 = 2800 and 4200.
TEST(ProgressWeighting, StepWeights) {
    struct Case {
        const char* name;
        std::vector<SystemExpandPlanStep> steps;
        std::vector<uint64_t> weights;
    };
    const Case cases[] = {
        {"shrink, two moves by size, extend",
         {shrink(), left(40 * GiB), left(60 * GiB), extend()},
         {1500, 2800, 4200, 1500}},
        {"migration plan", {migrate(), remove(), right(8 * GiB), extend()}, {3000, 500, 7000, 1500}},
        {"shrink and extend", {shrink(), extend()}, {1500, 1500}},
        {"two shrinks share equally", {shrink(), shrink()}, {750, 750}},
        {"last of a group takes the remainder", {remove(), remove(), remove()}, {166, 166, 168}},
        {"single move takes the whole group", {right(1)}, {7000}},
        {"equal moves", {left(5 * GiB), right(5 * GiB)}, {3500, 3500}},
        {"move offset when the size is unknown", {left(0, 1 * GiB), left(0, 3 * GiB)}, {1750, 5250}},
        {"no size and no positive offset counts as 1", {left(0, -5), left(0, 0), left(3)}, {1400, 1400, 4200}},
        {"unknown type weighs nothing", {shrink(), step("defragment"), extend()}, {1500, 0, 1500}},
        {"type is matched exactly", {step("Shrink_Source_Partition"), step(" extend_target_partition")}, {0, 0}},
        {"empty plan", {}, {}},
        // Sizes beyond what 64-bit products hold still split by proportion.
        {"huge moves", {left(UINT64_MAX / 2), left(UINT64_MAX / 2), left(UINT64_MAX / 2)}, {2333, 2333, 2334}},
        {"huge and tiny move", {left(UINT64_MAX), left(1)}, {6999, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the last case UINT64_MAX + 1 would wrap to 0 in a 64-bit sum, so the sum needs a
        // wider range as well as the product. The huge move earns just under 7000, cut to 6999,
        // and the remainder leaves 1 for the tiny one.
        const std::vector<uint64_t> weights = buildSystemExpandStepWeights(c.steps);
        EXPECT_EQ(weights, c.weights);
    }
}

// Moves weighed by what their volumes say they will copy; a move whose
// volume cannot tell counts its size.
TEST(ProgressWeighting, MovesWeighedByTheirEstimatedCopy) {
    std::vector<SystemExpandPlanStep> steps = {shrink(), left(40 * GiB), left(60 * GiB), right(20 * GiB), extend()};
    steps[1].PartitionGUID = "{a}";
    steps[2].PartitionGUID = "{b}";
    steps[3].PartitionGUID = "{c}";
    // An empty result means unknown, not zero: the move of {c} then enters with its full 20 GiB.
    const systemExpandMoveCopyEstimate estimate = [](const SystemExpandPlanStep& s) -> std::optional<uint64_t> {
        if (s.PartitionGUID == "{a}") return 30 * GiB;  // three quarters used
        if (s.PartitionGUID == "{b}") return 6 * GiB;   // a tenth used
        return std::nullopt;                            // every byte
    };
    // The moves count as 30, 6 and 20, together 56: 7000 * 30 / 56 = 3750, 7000 * 6 / 56 = 750,
    // and the last takes the remaining 2500. The shrink and extend budgets are not touched by the
    // estimate.
    EXPECT_EQ(buildSystemExpandStepWeights(steps, estimate), (std::vector<uint64_t>{1500, 3750, 750, 2500, 1500}));
    // Without an estimate the sizes decide, as before.
    EXPECT_EQ(buildSystemExpandStepWeights(steps), (std::vector<uint64_t>{1500, 2333, 3500, 1167, 1500}));

    // The tracker has to hand the estimate on to the weighting. The total is 10000 with or without
    // it, so only the single weights show whether it was used.
    const systemExpandProgressTracker tracker(planOf(steps), nullptr, estimate);
    EXPECT_EQ(tracker.weights(), (std::vector<uint64_t>{1500, 3750, 750, 2500, 1500}));
    EXPECT_EQ(tracker.totalWeight(), 10000u);
}

// A recorded size wins even over a larger offset, and a positive offset is used only when the size
// is 0. The floor of 1 gives a move of unknown extent a part in the split and keeps the sum of
// sizes, which is the divisor, above zero.
TEST(ProgressWeighting, MoveStepSize) {
    EXPECT_EQ(systemExpandMoveStepSize(left(7, 9)), 7u);
    EXPECT_EQ(systemExpandMoveStepSize(left(0, 9)), 9u);
    EXPECT_EQ(systemExpandMoveStepSize(left(0, -9)), 1u);
    EXPECT_EQ(systemExpandMoveStepSize(left(0, 0)), 1u);
}

// Runs the executor's calling order over a plan and keeps every snapshot.
struct Recorder {
    std::vector<SystemExpandProgress> seen;
    systemExpandProgressReporter reporter() {
        // The lambda holds this, so the Recorder must stay alive and in place while a tracker can
        // still report. The tests declare it before the tracker, which is therefore destroyed
        // first.
        return [this](const SystemExpandProgress& p) { seen.push_back(p); };
    }
    std::vector<uint64_t> overall() const {
        std::vector<uint64_t> out;
        for (const auto& p : seen) out.push_back(p.OverallPercent);
        return out;
    }
};

TEST(ProgressWeighting, OverallPercentFollowsTheWeights) {
    const SystemExpandPlan plan = planOf({shrink(), left(40 * GiB), left(60 * GiB), extend()});
    Recorder r;
    systemExpandProgressTracker tracker(plan, r.reporter());
    EXPECT_EQ(tracker.totalWeight(), 10000u);
    for (int i = 0; i < 4; ++i) {
        tracker.Report(plan.Steps[i], i, 0);
        tracker.Report(plan.Steps[i], i, 50);
        tracker.Report(plan.Steps[i], i, 100);
        // Completion follows the report of 100. Done earlier, the step would count both as
        // finished and as current; left out, the next step would start from the old base.
        tracker.MarkStepCompleted(i);
    }
    // The overall percent is the finished weight plus the current step's part, over 10000 and
    // rounded down. Half of the shrink is 750, shown as 7; half of the first move gives 1500 +
    // 1400 = 2900, shown as 29.
    EXPECT_EQ(r.overall(), (std::vector<uint64_t>{0, 7, 15, 15, 29, 43, 43, 64, 85, 85, 92, 100}));
    EXPECT_EQ(tracker.finishedWeight(), 10000u);

    // Three reports per step put the second step's 50 percent report at position 4.
    const SystemExpandProgress& middle = r.seen[4];
    EXPECT_EQ(middle, (SystemExpandProgress{29, 50, 2, 4, "move_partition_left", "Move partition left"}));
}

TEST(ProgressWeighting, ShrinkThenExtendShowsHalfAfterTheShrink) {
    const SystemExpandPlan plan = planOf({shrink(), extend()});
    Recorder r;
    systemExpandProgressTracker tracker(plan, r.reporter());
    tracker.Report(plan.Steps[0], 0, 100);
    tracker.MarkStepCompleted(0);
    tracker.Report(plan.Steps[1], 1, 0);
    // The end of one step and the start of the next share the overall
    // percent and are both shown.
    ASSERT_EQ(r.seen.size(), 2u);
    // The divisor is this plan's own total of 3000, not 10000, so the finished 1500 makes 50.
    EXPECT_EQ(r.seen[0].OverallPercent, 50u);
    EXPECT_EQ(r.seen[1].OverallPercent, 50u);
    EXPECT_EQ(r.seen[1].CurrentStepIndex, 2);
}

TEST(ProgressWeighting, UnweightedStepsLeaveTheOverallPercentAlone) {
    const SystemExpandPlan plan = planOf({shrink(), step("defragment"), extend()});
    Recorder r;
    systemExpandProgressTracker tracker(plan, r.reporter());
    tracker.Report(plan.Steps[0], 0, 100);
    tracker.MarkStepCompleted(0);
    // Any percent of a zero weight adds nothing to the 1500 of 3000 already finished. The
    // snapshots still differ in step index or step percent, so none of them is dropped as a
    // repeat.
    for (uint64_t p : {0, 40, 100}) tracker.Report(plan.Steps[1], 1, p);
    EXPECT_EQ(r.overall(), (std::vector<uint64_t>{50, 50, 50, 50}));

    // A plan that weighs nothing shows 0 throughout.
    const SystemExpandPlan nothing = planOf({step("defragment"), step("verify")});
    Recorder z;
    systemExpandProgressTracker zero(nothing, z.reporter());
    // A total of 0 cannot serve as a divisor; the overall percent stays 0 even while the step's
    // own percent reaches 100.
    EXPECT_EQ(zero.totalWeight(), 0u);
    zero.Report(nothing.Steps[0], 0, 100);
    zero.MarkStepCompleted(0);
    zero.Report(nothing.Steps[1], 1, 100);
    EXPECT_EQ(z.overall(), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(z.seen[1].CurrentStepPercent, 100u);
}

TEST(ProgressWeighting, RepeatsAndOutOfRangeReportsAreDropped) {
    const SystemExpandPlan plan = planOf({shrink(), extend()});
    Recorder r;
    systemExpandProgressTracker tracker(plan, r.reporter());
    tracker.Report(plan.Steps[0], 0, 10);
    tracker.Report(plan.Steps[0], 0, 10);
    tracker.Report(plan.Steps[0], 0, 250);  // clamped
    tracker.Report(plan.Steps[0], 0, 100);  // same as the clamped one
    tracker.Report(plan.Steps[0], -1, 20);
    tracker.Report(plan.Steps[0], 2, 20);
    // Clamping comes before the comparison with the last snapshot: 250 goes out as 100, and the
    // 100 after it is a repeat. Positions -1 and 2 lie just outside the two steps.
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].CurrentStepPercent, 10u);
    EXPECT_EQ(r.seen[1].CurrentStepPercent, 100u);
    EXPECT_EQ(r.seen[1].OverallPercent, 50u);

    // Completions outside the plan count nothing.
    tracker.MarkStepCompleted(-1);
    tracker.MarkStepCompleted(2);
    // This also shows that a report of 100 does not complete a step by itself.
    EXPECT_EQ(tracker.finishedWeight(), 0u);

    // Without a reporter nothing happens at all.
    systemExpandProgressTracker silent(plan, nullptr);
    // The null reporter must not be called, yet the completion that follows is still counted.
    silent.Report(plan.Steps[0], 0, 50);
    silent.MarkStepCompleted(0);
    EXPECT_EQ(silent.finishedWeight(), 1500u);
}

TEST(ProgressWeighting, ClampAndDisplayIndex) {
    const struct { uint64_t in, out; } clamps[] = {{0, 0}, {99, 99}, {100, 100}, {101, 100}, {UINT64_MAX, 100}};
    for (const auto& c : clamps) EXPECT_EQ(clampSystemExpandPercent(c.in), c.out) << c.in;

    SystemExpandPlanStep s = shrink();
    const struct {
        int64_t index;
        int position;
        int64_t shown;
    } indexes[] = {{0, 0, 1}, {0, 4, 5}, {-3, 2, 3}, {1, 4, 1}, {7, 0, 7}};
    // A positive Index is shown even where it disagrees with the position, as 7 at position 0.
    // Zero and negative values fall back to the position plus one, so -3 at position 2 shows 3.
    for (const auto& c : indexes) {
        s.Index = c.index;
        EXPECT_EQ(systemExpandStepDisplayIndex(s, c.position), c.shown) << c.index << " at " << c.position;
    }
}

TEST(ProgressWeighting, StepText) {
    const struct {
        const char* type;
        const char* description;
        const char* text;
    } cases[] = {
        {"shrink_source_partition", "", "Shrink source partition"},
        {"migrate_source_partition_files", "", "Migrate source partition files"},
        {"delete_source_partition", "", "Delete source partition"},
        {"move_partition_left", "", "Move partition left"},
        {"move_partition_right", "", "Move partition right"},
        {"extend_target_partition", "", "Extend target partition"},
        {"move_partition_left", "Move D: left by 4 GiB", "Move D: left by 4 GiB"},
        {"defragment", "", "defragment"},
        {"", "", ""},
    };
    // A description wins over everything, then comes the label of a known type, and last the raw
    // type, which is why an unknown type shows as itself.
    for (const auto& c : cases) {
        SystemExpandPlanStep s = step(c.type);
        s.Description = c.description;
        EXPECT_EQ(systemExpandStepText(s), c.text) << c.type;
    }
}

TEST(ProgressWeighting, ConsoleLineAndJson) {
    const SystemExpandProgress p{42, 7, 2, 4, "move_partition_left", "Move partition left"};
    ::testing::internal::CaptureStdout();
    printSystemExpandExecutionProgress(p);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "系统扩容进度: 总进度=42%, 当前步骤=2/4, 步骤类型=move_partition_left, 当前步骤进度=7%, "
              "说明=Move partition left\n");

    EXPECT_EQ(toJson(p), R"({"overallPercent":42,"currentStepPercent":7,"currentStepIndex":2,"totalSteps":4,)"
                         R"("currentStepType":"move_partition_left","currentStepText":"Move partition left"})");
    // Empty strings are left out of the JSON, but numbers are written even when they are 0.
    EXPECT_EQ(toJson(SystemExpandProgress{}),
              R"({"overallPercent":0,"currentStepPercent":0,"currentStepIndex":0,"totalSteps":0})");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
