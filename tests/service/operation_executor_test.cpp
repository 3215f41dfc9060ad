// The plan executor on a lab: real plans from the planner, and hand-made
// ones where a path needs a step no planner produces.
#include "internal/service/run/operation_executor.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/service/journal/operation_journal_file.h"
#include "internal/service/run/local_volume_lock.h"
#include "internal/service/plan/operation.h"
#include "internal/service/journal/operation_journal.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using testing::livePartition;
using testing::PlanningLab;
// Runs system expand plans against a simulated disk and checks both the returned result and the
// journal file left behind. Most tests build a PlanningLab first, then call growPlan, which reads
// that lab's live partitions, so the lab must exist before the plan and outlive the run. Failures
// are provoked by editing a good plan or by blocking the journal's backup path, and the lab's
// event log shows which disk and lock operations really happened. The LocalVolumeLock tests cover
// the pass that locks volumes ahead of a run outside WinPE, and the path and identity comparisons
// for plan steps.
constexpr uint64_t MiB = 1024 * 1024;
constexpr const char* guidC = "{ec000000-0000-4000-8000-00000000000c}";
constexpr const char* guidD = "{ec000000-0000-4000-8000-00000000000d}";
constexpr const char* journalPath = "C:\\Orlix\\operation_journal.json";

// C (Windows) and D side by side on a 96 MiB disk; `winpe` picks the machine.
std::string recipe(bool winpe, std::string_view dVolumeExtra = "") {
    // The extra text lands inside D's volume object straight after usedBytes, so it has to bring
    // its own leading comma, as in `, "busy": true`. The partitions are numbered from the EFI one,
    // which makes C number 2; the refusal test below relies on that in its expected text.
    return format(R"({ "machine": { "winpe": %s },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000ec", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s", "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "24MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB"%s } } ] } ] })",
                  winpe ? "true" : "false", guidC, guidD, dVolumeExtra);
}

// The planner's plan for growing C by 8 MiB from D: shrink D, move D right, extend C.
models::SystemExpandPlan growPlan() {
    // Offsets, sizes and numbers are read from the running lab rather than written down here, so
    // the request matches the disk at the moment of the call. Calling this after a plan has run
    // would describe the changed layout.
    auto disks = engine::QueryAllDisks();
    EXPECT_TRUE(disks);
    const engine::DiskInfo& disk = disks->front();
    const engine::MSFTPartitionInfo c = livePartition(guidC), d = livePartition(guidD);
    models::BuildOperationPlanRequest req;
    req.Scenario = "system_expand_partition";
    auto& r = req.SystemExpand.emplace();
    r.DiskID = disk.Guid.value_or("");
    r.DiskSize = disk.Size.value_or(0);
    r.DiskSectorSize = 4096;
    r.DiskNumber = 0;
    r.TargetPartitionNumber = c.PartitionNumber;
    r.TargetPartitionGUID = guidC;
    r.TargetOffset = *c.Offset;
    r.TargetSize = *c.Size;
    r.SourcePartitionNumber = d.PartitionNumber;
    r.SourcePartitionGUID = guidD;
    r.SourceOffset = *d.Offset;
    r.SourceSize = *d.Size;
    // The amount C is to gain. D is 24 MiB with 2 MiB used, so it can give up 8 MiB and still hold
    // its data.
    r.RequestedBytes = 8 * MiB;
    auto plan = BuildOperationPlan(req);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().text());
    // A failed plan comes back empty instead of ending the test, because an EXPECT does not stop
    // the caller. Tests that index into Steps therefore assert that there are three of them first.
    return plan.value_or(models::SystemExpandPlan{});
}

// Counts the log lines that carry this exact event name. The name is matched with its quotes, so
// "volume.lock" does not also count a longer name that starts the same way. The lab's machine must
// exist.
size_t countEvents(PlanningLab& lab, std::string_view event) {
    size_t n = 0;
    for (const std::string& line : lab.machine()->events())
        n += line.find(format("\"event\":%q", event)) != std::string::npos ? 1 : 0;
    return n;
}

// Step states in plan order, so that a whole run can be compared with one list.
std::vector<std::string> statuses(const models::SystemExpandPlan& plan) {
    std::vector<std::string> out;
    for (const auto& s : plan.Steps) out.push_back(s.Status);
    return out;
}

// Blank text means "local"; other text is trimmed and put in lower case, so "  WinPE " becomes
// "winpe".
TEST(OperationExecutor, EnvironmentIsNormalizedToLocalOrAsGiven) {
    EXPECT_EQ(normalizeOperationExecutionEnvironment(""), "local");
    EXPECT_EQ(normalizeOperationExecutionEnvironment(" \t"), "local");
    EXPECT_EQ(normalizeOperationExecutionEnvironment("  WinPE "), "winpe");
    EXPECT_EQ(normalizeOperationExecutionEnvironment("LOCAL"), "local");
}

// The refusal comes before any journal is created: the result still names the path it was given,
// but stat finds no file there. Error and result are both set, so a caller can show the failed
// result as well as the error.
TEST(OperationExecutor, APlanWithoutStepsFailsWithoutAJournal) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    OperationExecution run = executeOperationPlanWithProgress(
        {}, [](auto&) {}, "winpe", journalPath);
    ASSERT_TRUE(run.error && run.result);
    EXPECT_EQ(run.error->text(), "system expand plan has no steps");
    EXPECT_EQ(run.result->Status, "failed");
    EXPECT_EQ(run.result->Error, "system expand plan has no steps");
    EXPECT_EQ(run.result->JournalPath, journalPath);
    EXPECT_FALSE(platform::platform().files().stat(journalPath));
}

// A complete run, with the environment in capitals and a path containing "\.\" to show that both
// are normalized before they reach the result.
TEST(OperationExecutor, RunsAPlanAndReportsWeightedProgress) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = growPlan();
    ASSERT_EQ(plan.Steps.size(), 3u);
    std::vector<models::SystemExpandProgress> seen;
    OperationExecution run = executeOperationPlanWithProgress(
        plan, [&](const models::SystemExpandProgress& p) { seen.push_back(p); }, "WINPE", "C:\\Orlix\\.\\j.json");
    ASSERT_FALSE(run.error) << run.error->text();
    EXPECT_EQ(run.result->Status, "succeeded");
    EXPECT_EQ(run.result->ExecutionEnvironment, "winpe");
    EXPECT_EQ(run.result->JournalPath, "C:\\Orlix\\j.json");
    EXPECT_EQ(statuses(run.result->Plan), (std::vector<std::string>{"succeeded", "succeeded", "succeeded"}));
    // The executor works on its own copy of the plan; the step states it sets appear only in the
    // returned one.
    EXPECT_EQ(statuses(plan), (std::vector<std::string>{"pending", "pending", "pending"}))
        << "the input is not changed";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().OverallPercent, 0u);
    // Step indexes in progress reports count from 1, unlike positions in the Steps vector.
    EXPECT_EQ(seen.front().CurrentStepIndex, 1);
    EXPECT_EQ(seen.back().OverallPercent, 100u);
    EXPECT_EQ(seen.back().CurrentStepIndex, 3);
    // Overall progress may repeat a value between reports but must not fall, also where one step
    // ends and the next begins.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].OverallPercent, seen[i - 1].OverallPercent);
    EXPECT_EQ(countEvents(lab, "volume.lock"), 1u) << "winpe skips the lock pre-pass; the move locks once";
}

// Each case spoils one field of a good plan. Steps before the spoiled one must have run, that step
// must hold the error, and later ones must stay pending. With failing = 1 the expected states are
// succeeded, failed, pending; with failing = 0 they are failed, pending, pending. The first case
// also shows that step types are compared with regard to case.
TEST(OperationExecutor, StepErrorsStopThePlanAtThatStep) {
    struct Case {
        const char* name;
        std::function<void(models::SystemExpandPlan&)> edit;
        size_t failing;  // 0-based
        const char* error;
    } cases[] = {
        {"unknown type", [](auto& p) { p.Steps[1].Type = "Move_Partition_Right"; }, 1,
         "unsupported system expand step type \"Move_Partition_Right\""},
        {"move distance 0", [](auto& p) { p.Steps[1].MoveOffsetBytes = 0; }, 1,
         "move step offset must be greater than zero"},
        {"unknown direction", [](auto& p) { p.Steps[1].Direction = "up"; }, 1,
         "direction must be \"left\" or \"right\""},
        {"shrink size 0", [](auto& p) { p.Steps[0].ExpectedFinalSize = 0; }, 0, "shrink step final size is empty"},
        {"target kind", [](auto& p) { p.Steps[0].TargetKind = "volume"; }, 0,
         "unsupported step target kind \"volume\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lab for each case, since the cases that fail at the second step have already
        // shrunk D on the disk.
        PlanningLab lab(recipe(true));
        ASSERT_NE(lab.machine(), nullptr);
        models::SystemExpandPlan plan = growPlan();
        ASSERT_EQ(plan.Steps.size(), 3u);
        // The edit comes after planning, so the planner cannot reject the bad value and the
        // executor has to find it.
        c.edit(plan);
        OperationExecution run = executeOperationPlanWithProgress(
            plan, [](auto&) {}, "winpe", journalPath);
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->text(), c.error);
        // The same text must reach the returned error, the result, the failed step and the
        // journal, so that whichever one a user sees names the same cause.
        EXPECT_EQ(run.result->Error, c.error);
        EXPECT_EQ(run.result->Status, "failed");
        const auto& steps = run.result->Plan.Steps;
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(steps[i].Status, i < c.failing ? "succeeded" : i == c.failing ? "failed" : "pending") << i;
        EXPECT_EQ(steps[c.failing].Error, c.error);
        // The file has to pass validation after a failed run too, because it is the lasting record
        // of where the plan stopped.
        auto journal = validateOperationJournalFilePayload(*platform::platform().files().readFile(journalPath));
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->FailureReason, c.error);
        EXPECT_EQ(journal->Steps[c.failing].Status, "failed");
    }
}

// Creating the journal is write one; marking the first step as running is write two, and that one
// fails. The step must then not run at all.
TEST(OperationExecutor, AJournalThatCannotRecordTheFirstStepStopsThePlan) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    // The second write must copy the first to ".bak", which is a folder that
    // cannot be removed.
    ASSERT_TRUE(platform::platform().files().createDirectories(std::string(journalPath) + ".bak\\keep"));
    OperationExecution run = executeOperationPlanWithProgress(
        growPlan(), [](auto&) {}, "winpe", journalPath);
    ASSERT_TRUE(run.error);
    // Only the start of the message is compared, as the rest depends on the file system's own
    // error text.
    EXPECT_EQ(run.error->text().rfind("write operation journal backup: ", 0), 0u) << run.error->text();
    // The returned plan and the file differ here on purpose: the result in memory can say
    // "failed", while the file can no longer be updated.
    EXPECT_EQ(statuses(run.result->Plan), (std::vector<std::string>{"failed", "pending", "pending"}));
    EXPECT_EQ(countEvents(lab, "partition.resize"), 0u) << "nothing ran";
    auto journal = validateOperationJournalFilePayload(*platform::platform().files().readFile(journalPath));
    ASSERT_TRUE(journal);
    // Sequence 1 shows that the file is still the one written at creation, whole and valid, and
    // not partly overwritten by the failed second write.
    EXPECT_EQ(journal->Sequence, 1u);
    EXPECT_EQ(journal->Steps[0].Status, "pending") << "the journal does not say the step failed";
}

// Here the journal works for the whole first step and breaks only between two steps, so the shrink
// is done and the move must be held back.
TEST(OperationExecutor, AJournalLostAfterTheFirstStepStopsTheNextStepBeforeItWrites) {
    // A step whose start cannot be recorded must not change the disk: a later
    // run could not tell what it did (the move's record above all).
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    const std::string bak = std::string(journalPath) + ".bak";
    bool broken = false;
    size_t diskWritesWhenBroken = 0;
    // Once the first step has finished, ".bak" becomes a full folder and every
    // later journal write fails.
    auto reporter = [&](const models::SystemExpandProgress& p) {
        // The flag limits this to the first report of 100 percent for step 1. It is set before the
        // file calls because an ASSERT inside the lambda leaves only the lambda, and a later
        // report must not try again.
        if (!broken && p.CurrentStepIndex == 1 && p.CurrentStepPercent == 100) {
            broken = true;
            // Taken at the moment of breaking, since the count may already be above zero by then.
            // Comparing with it afterwards isolates what the move wrote.
            diskWritesWhenBroken = countEvents(lab, "disk.write");
            // By now ".bak" is an ordinary file from earlier writes and has to go before a folder
            // can take its name.
            ASSERT_TRUE(platform::platform().files().remove(bak));
            ASSERT_TRUE(platform::platform().files().createDirectories(bak + "\\keep"));
        }
    };
    OperationExecution run = executeOperationPlanWithProgress(growPlan(), reporter, "winpe", journalPath);
    // Without this check the test could pass for the wrong reason, if the report it waits for
    // never came.
    ASSERT_TRUE(broken);
    ASSERT_TRUE(run.error && run.result);
    EXPECT_EQ(run.error->text().rfind("write operation journal backup: ", 0), 0u) << run.error->text();
    EXPECT_EQ(run.result->Status, "failed");
    EXPECT_EQ(statuses(run.result->Plan), (std::vector<std::string>{"succeeded", "failed", "pending"}));
    // The count must not have grown since the break: recording the start of a step comes before
    // its first write to the disk.
    EXPECT_EQ(countEvents(lab, "disk.write"), diskWritesWhenBroken) << "the move must not begin";
}

// Four steps give two results: the move locks D and the added delete step finds it already locked.
// The shrink of D and the extend of C give none, and the log shows a single real lock.
TEST(LocalVolumeLock, LocksEachVolumeOnceAndReleasesThemAll) {
    PlanningLab lab(recipe(false));
    ASSERT_NE(lab.machine(), nullptr);
    models::SystemExpandPlan plan = growPlan();
    ASSERT_EQ(plan.Steps.size(), 3u);
    // A second move of D (a delete step naming the same partition) shares its lock.
    models::SystemExpandPlanStep again = plan.Steps[1];
    again.Index = 4;
    again.Type = "delete_source_partition";
    // D's GUID in capitals, so the two steps are matched by identity and not by identical text.
    again.PartitionGUID = "{EC000000-0000-4000-8000-00000000000D}";
    plan.Steps.push_back(again);

    localVolumeLockCollection got = collectLocalOperationVolumeLockResults(plan);
    ASSERT_FALSE(got.error) << got.error->text();
    ASSERT_EQ(got.results.size(), 2u);
    EXPECT_EQ(got.results[0].Status, "locked");
    EXPECT_EQ(got.results[0].VolumePath, "D:");
    // The result carries the step's own Index, which is 2 for the move at position 1.
    EXPECT_EQ(got.results[0].StepIndex, 2);
    EXPECT_EQ(got.results[0].PartitionGUID, guidD);
    EXPECT_EQ(got.results[1].Status, "already_locked");
    EXPECT_EQ(countEvents(lab, "volume.lock"), 1u);
    // Nothing stays locked.
    auto volume = platform::platform().devices().openVolume("\\\\.\\D:");
    ASSERT_TRUE(volume);
    // A second handle can take the lock while the collected results are still in scope, so those
    // results do not keep the volume locked.
    EXPECT_TRUE((*volume)->lock());
}

// With the environment left blank the run counts as local, so the volumes are checked before the
// first step. One case has a volume that is in use, the other a delete step aimed at the Windows
// partition.
TEST(LocalVolumeLock, RefusalsStopThePlanBeforeAnyStep) {
    struct Case {
        const char* name;
        std::string dVolumeExtra;
        bool deleteWindows;
        std::string error;
    } cases[] = {
        {"busy volume", R"(, "busy": true)", false, "lock volume \\\\.\\D:: FSCTL_LOCK_VOLUME: Access is denied. (5)"},
        {"system partition", "", true, "partition 2 is system or protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLab lab(recipe(false, c.dVolumeExtra));
        ASSERT_NE(lab.machine(), nullptr);
        models::SystemExpandPlan plan = growPlan();
        ASSERT_EQ(plan.Steps.size(), 3u);
        if (c.deleteWindows) {
            // Copying the extend step gives a delete step with C's real number and GUID, so it is
            // refused for what the partition is and not because it cannot be found.
            models::SystemExpandPlanStep del = plan.Steps[2];  // the extend of C
            del.Type = "delete_source_partition";
            plan.Steps.insert(plan.Steps.begin(), del);
        }
        OperationExecution run = executeOperationPlanWithProgress(
            plan, [](auto&) {}, "", journalPath);
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->text(), c.error);
        EXPECT_EQ(run.result->ExecutionEnvironment, "local");
        // A refusal here belongs to the plan as a whole, so no step is marked failed, unlike an
        // error raised while a step runs.
        for (const auto& s : run.result->Plan.Steps) EXPECT_EQ(s.Status, "pending");
        EXPECT_EQ(countEvents(lab, "partition.resize"), 0u);
        auto journal = validateOperationJournalFilePayload(*platform::platform().files().readFile(journalPath));
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->LocalVolumeLockError, c.error);
        EXPECT_EQ(journal->FailureReason, c.error);
        ASSERT_FALSE(journal->LocalVolumeLockResults.empty());
        // The refused volume is the last result recorded, so the journal shows which volume
        // stopped the plan.
        EXPECT_EQ(journal->LocalVolumeLockResults.back().Status, "failed");
    }
}

// Two pure helpers, tested without a lab: one turns a drive letter into a lock path, the other
// decides whether two steps mean the same partition.
TEST(LocalVolumeLock, LockPathsAndSamePartitionRules) {
    struct {
        const char* value;
        // Spaces, a trailing slash of either kind and letter case are tolerated. A volume GUID
        // path, two letters or blank text give an empty string, meaning no drive letter path.
        const char* want;
    } letters[] = {{"d", "D:"}, {" e:\\ ", "E:"}, {"f:/", "F:"}, {"\\\\?\\Volume{x}\\", ""}, {"GH", ""}, {"", ""}};
    for (const auto& c : letters) EXPECT_EQ(operationDriveLetterLockPath(c.value), c.want) << c.value;

    models::SystemExpandPlanStep a, b;
    a.DiskID = "{AB}";
    b.DiskID = "ab";
    a.PartitionGUID = "{P1}";
    b.PartitionGUID = " p1 ";
    // Braces, case and outer spaces do not count, so "{P1}" equals " p1 " and "{AB}" equals "ab".
    EXPECT_TRUE(operationStepsReferenceSamePartition(a, b));
    b.DiskID = "cd";
    EXPECT_FALSE(operationStepsReferenceSamePartition(a, b)) << "same GUID on another disk";
    b.DiskID = "";
    // Neither step has a disk path yet, so one disk ID alone leaves nothing to compare, and that
    // counts as different disks.
    EXPECT_FALSE(operationStepsSameDiskScope(a, b)) << "one identifier missing";
    a.DiskID = "";
    a.DiskPath = "\\\\?\\SCSI#Disk";
    b.DiskPath = "\\\\?\\scsi#disk";
    // With no disk IDs the device paths decide, compared without regard to case.
    EXPECT_TRUE(operationStepsSameDiskScope(a, b));
    a.PartitionGUID = b.PartitionGUID = "";
    a.PartitionNumber = b.PartitionNumber = 3;
    // Without GUIDs the partition number decides, within the same disk.
    EXPECT_TRUE(operationStepsReferenceSamePartition(a, b));
    a.PartitionNumber = b.PartitionNumber = 0;
    EXPECT_FALSE(operationStepsReferenceSamePartition(a, b)) << "number 0 names nothing";
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
