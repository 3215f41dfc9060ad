// How each journal writer operation changes the record, the partitions a
// plan names, and what validation accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_file.h"
#include "tests/service/operation_journal_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using namespace orlix::service::testing;
using json = nlohmann::ordered_json;

// The list is built in a fixed order: target first, then the source, then the steps. An entry
// whose partition is already listed is dropped, so the role found first wins. Each case edits the
// sample plan and compares only the roles, which is enough to show both the order and what was
// merged.
TEST(OperationJournal, PartitionsOfAPlanAreListedOnceEach) {
    const models::SystemExpandPlan base = sampleJournalPlan();
    struct Case {
        const char* name;
        void (*edit)(models::SystemExpandPlan&);
        std::vector<std::string> roles;  // of the listed partitions, in order
    };
    const Case cases[] = {
        {"unallocated source absent, step on the target merged into it",
         [](models::SystemExpandPlan&) {},
         {"target", "partition"}},
        {"source partition, and a step on it listed as the source",
         [](models::SystemExpandPlan& p) {
             // The source is given the number, GUID, offset and size of step 0. The source is
             // added before the steps, so step 0 then finds its partition listed and the role
             // stays "source" instead of "partition".
             p.SourceKind = "partition";
             p.SourcePartitionNumber = 4;
             p.SourcePartitionGUID = p.Steps[0].PartitionGUID;
             p.SourceOffset = p.Steps[0].ExpectedOriginalOffset;
             p.SourceSize = p.Steps[0].ExpectedOriginalSize;
         },
         {"target", "source"}},
        {"a source known by GUID only",
         [](models::SystemExpandPlan& p) { p.SourcePartitionGUID = "{cc}"; },
         {"target", "source", "partition"}},
        {"a blank GUID counts as none",
         [](models::SystemExpandPlan& p) { p.SourcePartitionGUID = "  "; },
         {"target", "partition"}},
        {"a step without number or GUID adds nothing",
         [](models::SystemExpandPlan& p) {
             // Number and GUID are both cleared, because the GUID case above shows that one
             // identifier is enough for an entry. Step 1 still merges into the target, which
             // leaves one entry.
             p.Steps[0].PartitionNumber = 0;
             p.Steps[0].PartitionGUID = "";
         },
         {"target"}},
        {"the key keeps letter case",
         [](models::SystemExpandPlan& p) { p.Steps[1].PartitionGUID = asciiUpper(p.Steps[1].PartitionGUID); },
         {"target", "partition", "partition"}},
        {"the same partition at another offset is another entry",
         [](models::SystemExpandPlan& p) { p.Steps[1].ExpectedOriginalOffset += 4096; },
         {"target", "partition", "partition"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so an edit can't leak into the next one.
        models::SystemExpandPlan plan = base;
        c.edit(plan);
        std::vector<std::string> roles;
        for (const OperationJournalPartition& p : operationJournalPartitionsFromPlan(plan)) roles.push_back(p.Role);
        EXPECT_EQ(roles, c.roles) << c.name;
    }
    const std::vector<OperationJournalPartition> got = operationJournalPartitionsFromPlan(base);
    // This has to stop the test on a wrong count, since the checks below index both entries.
    ASSERT_EQ(got.size(), 2u);
    // The whole record is compared here, because the roles alone would not show a disk or
    // partition field filled from the wrong place.
    const OperationJournalPartition want{.DiskID = base.DiskID,
                                         .DiskPath = base.DiskPath,
                                         .DiskNumber = 0,
                                         .DiskSize = base.DiskSize,
                                         .DiskSectorSize = 4096,
                                         .PartitionNumber = 3,
                                         .PartitionGUID = base.TargetPartitionGUID,
                                         .Offset = base.TargetOffset,
                                         .Size = base.TargetSize,
                                         .Role = "target"};
    EXPECT_EQ(got[0], want);
    // The second entry has the offset of step 0, so step 1 is the one that was merged into the
    // target.
    EXPECT_EQ(got[1].Offset, base.Steps[0].ExpectedOriginalOffset);
}

// Validation reads the text into the known fields and works the checksum out again from those, not
// from the bytes as they stand. A changed value is therefore caught, while layout, member order
// and unknown keys make no difference.
TEST(OperationJournal, ValidationRecomputesTheChecksumOverTheKnownFields) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    // Without this checkpoint the cases below would have no checkpoint entry to alter and no
    // lastSuccessfulCheckpoint to rename.
    ASSERT_TRUE(w->RecordMoveCheckpoint(sampleJournalPlan().Steps[0], moveCheckpoint("copy_started")));
    const std::string bytes = lab.read(kJournalPath);
    ASSERT_TRUE(validateOperationJournalFilePayload(bytes));

    struct Case {
        const char* name;
        void (*edit)(json&);
        // The text is compared in full, so a blank checksum must be told apart from one that
        // doesn't match.
        const char* error;  // nullptr: still valid
    };
    const Case cases[] = {
        {"updatedAt changed", [](json& j) { j["updatedAt"] = "2030-01-01T00:00:00Z"; }, "checksum mismatch"},
        {"sequence changed", [](json& j) { j["sequence"] = 7; }, "checksum mismatch"},
        {"a plan field changed", [](json& j) { j["plan"]["targetSize"] = 1; }, "checksum mismatch"},
        {"a checkpoint changed", [](json& j) { j["steps"][0]["checkpoints"][0]["percent"] = 1; }, "checksum mismatch"},
        {"a step removed", [](json& j) { j["steps"].erase(1); }, "checksum mismatch"},
        {"checksum in capitals",
         [](json& j) {
             // The digest is the same apart from letter case, so this pins that the comparison is
             // exact.
             std::string s = j["checksum"];
             j["checksum"] = asciiUpper(s);
         },
         "checksum mismatch"},
        {"checksum blank", [](json& j) { j["checksum"] = "  "; }, "checksum is empty"},
        {"checksum missing", [](json& j) { j.erase("checksum"); }, "checksum is empty"},
        {"unknown key added", [](json& j) { j["note"] = "added later"; }, nullptr},
        {"key spelled in other case",
         [](json& j) {
             // Keys are matched without regard to case. The value is the one the journal already
             // held, so the recomputed checksum comes out the same.
             j.erase("lastSuccessfulCheckpoint");
             j["LASTSUCCESSFULCHECKPOINT"] = "copy_started";
         },
         nullptr},
        {"members reordered and compacted",
         [](json& j) {
             // ordered_json keeps insertion order, so erasing the plan and adding it again moves
             // it to the end.
             json plan = j["plan"];
             j.erase("plan");
             j["plan"] = plan;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        json j = json::parse(bytes);
        c.edit(j);
        // dump() without an indent gives compact text, and it leaves < > & unescaped where the
        // journal file has them escaped. The valid cases thus also show that neither form affects
        // the result.
        auto got = validateOperationJournalFilePayload(j.dump());
        if (c.error == nullptr) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().text(), c.error) << c.name;
        }
    }
    // Half a journal isn't complete JSON, so it must fail while being parsed, before a checksum is
    // compared. The parser's wording is not pinned, only that it isn't the mismatch message.
    auto parseError = validateOperationJournalFilePayload(bytes.substr(0, bytes.size() / 2));
    ASSERT_FALSE(parseError);
    EXPECT_NE(parseError.error().text(), "checksum mismatch");
}

// Each checkpoint is stored twice, in its step and as lastCheckpoint, and both carry the sequence
// number of the write that saved them. From gpt_commit_started on, commitStarted stays true and
// commitPhase follows the commit checkpoints.
TEST(OperationJournal, CheckpointsCarryTheSequenceOfTheirWriteAndSetTheCommitPhase) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));

    // A second move recorded against a step the plan did not have.
    models::SystemExpandPlanStep later = plan.Steps[0];
    later.Index = 3;
    later.Type = "move_partition_left";
    // A status other than "pending" lets the check at the end tell a copied status from a default
    // one.
    later.Status = "running";

    struct Case {
        const models::SystemExpandPlanStep* step;
        const char* name;
        // Once set, this is not taken back: copy_started of the later move still expects true,
        // with the phase left at postflight_verified by the first move.
        bool commitStarted;
        const char* phase;
    };
    const Case cases[] = {
        {&plan.Steps[0], "validated", false, ""},
        {&plan.Steps[0], "copy_started", false, ""},
        {&plan.Steps[0], "chunk_completed", false, ""},
        {&plan.Steps[0], "copy_completed", false, ""},
        {&plan.Steps[0], "gpt_commit_started", true, "gpt_commit_started"},
        {&plan.Steps[0], "backup_gpt_apply_started", true, "backup_gpt_apply_started"},
        {&plan.Steps[0], "backup_gpt_applied", true, "backup_gpt_applied"},
        {&plan.Steps[0], "primary_gpt_apply_started", true, "primary_gpt_apply_started"},
        {&plan.Steps[0], "primary_gpt_applied", true, "primary_gpt_applied"},
        {&plan.Steps[0], "disk_refreshed", true, "disk_refreshed"},
        {&plan.Steps[0], "postflight_verified", true, "postflight_verified"},
        {&later, "copy_started", true, "postflight_verified"},
        {&later, "gpt_commit_started", true, "gpt_commit_started"},
        {&later, "disk_refreshed", true, "disk_refreshed"},
    };
    // Creating the journal was write 1 and marking the step running was write 2, so the first
    // checkpoint gets 3 and the last of the fourteen gets 16.
    uint64_t sequence = 2;
    // Counted per step, because a checkpoint must go to its own step's list: eleven for the first
    // step and three for the later one by the end.
    size_t firstStepCheckpoints = 0, laterCheckpoints = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(w->RecordMoveCheckpoint(*c.step, moveCheckpoint(c.name, 16777216))) << c.name;
        ++sequence;
        (c.step == &later ? laterCheckpoints : firstStepCheckpoints)++;
        const std::string bytes = lab.read(kJournalPath);
        const json j = json::parse(bytes);
        EXPECT_EQ(j["sequence"], sequence) << c.name;
        // The expected checksum is worked out from the file's bytes by the test's own helper, so
        // an error in the writer's calculation can't confirm itself.
        EXPECT_EQ(j["checksum"], independentChecksum(bytes)) << c.name;
        EXPECT_EQ(j["lastCheckpoint"]["sequence"], sequence) << c.name;
        EXPECT_EQ(j["lastCheckpoint"]["name"], c.name);
        EXPECT_EQ(j["lastSuccessfulCheckpoint"], c.name);
        // The field is left out of the file while it is false, so a missing key has to read as
        // false. The phase below is read in the same way.
        EXPECT_EQ(j.value("commitStarted", false), c.commitStarted) << c.name;
        EXPECT_EQ(j.value("commitPhase", ""), c.phase) << c.name;
        // The plan's two steps are there from the start. A third appears with the first checkpoint
        // of the later move and is reused for its next two.
        ASSERT_EQ(j["steps"].size(), laterCheckpoints > 0 ? 3u : 2u) << c.name;
        const json& s = j["steps"][c.step == &later ? 2 : 0];
        EXPECT_EQ(s["checkpoints"].size(), c.step == &later ? laterCheckpoints : firstStepCheckpoints);
        // The whole objects are compared, so the two copies can't differ in any field.
        EXPECT_EQ(s["checkpoints"].back(), j["lastCheckpoint"]) << c.name;
        EXPECT_EQ(s["checkpoints"].back()["stepIndex"], c.step->Index);
        EXPECT_EQ(s["checkpoints"].back()["stepType"], c.step->Type);
    }
    // The step added for the unknown move is built from it, status included.
    const json added = json::parse(lab.read(kJournalPath))["steps"][2];
    EXPECT_EQ(added["index"], 3);
    EXPECT_EQ(added["status"], "running");
    EXPECT_EQ(added["partition"]["partitionGuid"], later.PartitionGUID);
}

// Every mark and lock result below is one write and raises the sequence by one. The final count
// therefore also shows that none of them is skipped or written twice.
TEST(OperationJournal, StepMarksAndTheRunsEnd) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    // Reads the journal again on each call, so the checks see what was written and not the
    // writer's own record.
    auto file = [&] { return json::parse(lab.read(kJournalPath)); };

    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));
    const json started = file()["steps"][0]["startedAt"];
    ASSERT_TRUE(started.is_string());
    // Without the pause a second start time could equal the first, and the check that it is kept
    // would prove nothing. It also sets updatedAt apart from createdAt.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));
    EXPECT_EQ(file()["steps"][0]["startedAt"], started);
    EXPECT_EQ(file()["steps"][0]["status"], "running");
    EXPECT_NE(file()["updatedAt"], file()["createdAt"]);

    // The text contains < > &, which are escaped in the file and must come back unchanged when it
    // is parsed.
    const Error err = Error::make("resize partition: <extended status 4> & more");
    ASSERT_TRUE(w->MarkStepFailed(plan.Steps[0], &err));
    json j = file();
    EXPECT_EQ(j["steps"][0]["status"], "failed");
    EXPECT_EQ(j["steps"][0]["error"], err.text());
    // The error is kept twice, in the step and for the whole run. Running the step again clears
    // only the step's copy.
    EXPECT_EQ(j["failureReason"], err.text());
    EXPECT_TRUE(j["steps"][0]["completedAt"].is_string());

    // Running again clears the error; succeeding keeps it clear.
    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));
    EXPECT_FALSE(file()["steps"][0].contains("error"));
    ASSERT_TRUE(w->MarkStepSucceeded(plan.Steps[0]));
    EXPECT_EQ(file()["steps"][0]["status"], "succeeded");

    // Without an error a failure mark leaves the reason as it was.
    ASSERT_TRUE(w->MarkStepFailed(plan.Steps[1], nullptr));
    ASSERT_TRUE(w->MarkOperationFailed(nullptr));
    // The reason has outlived a rerun, a success and two failure marks without an error.
    EXPECT_EQ(file()["failureReason"], err.text());
    EXPECT_FALSE(file()["steps"][1].contains("error"));

    std::vector<OperationJournalVolumeLock> locks(2);
    locks[0] = {1, "move_partition_right", "{bb}", "D:", "locked", ""};
    // Only two fields are set here. The dump below shows that the others, the zero index included,
    // are left out of the file.
    locks[1].Status = "failed";
    locks[1].Error = "Access is denied. (5)";
    const Error lockErr = Error::make("lock volume D:: Access is denied. (5)");
    ASSERT_TRUE(w->RecordLocalVolumeLockResults(locks, &lockErr));
    j = file();
    EXPECT_EQ(j["localVolumeLockResults"].size(), 2u);
    EXPECT_EQ(j["localVolumeLockResults"][1].dump(), R"j({"status":"failed","error":"Access is denied. (5)"})j");
    EXPECT_EQ(j["localVolumeLockError"], lockErr.text());
    // For lock results a null error clears the stored one, unlike the failure marks above, where
    // null leaves the reason alone.
    ASSERT_TRUE(w->RecordLocalVolumeLockResults(locks, nullptr));
    EXPECT_FALSE(file().contains("localVolumeLockError"));

    ASSERT_TRUE(w->MarkOperationCompleted());
    j = file();
    EXPECT_EQ(j["operationCompleted"], true);
    // Completion sets this name itself, without a move checkpoint being recorded.
    EXPECT_EQ(j["lastSuccessfulCheckpoint"], "operation_completed");
    // Creation is 1, the six step marks take it to 7, the failed operation to 8, the two lock
    // results to 10 and completion to 11.
    EXPECT_EQ(j["sequence"], 11);
    EXPECT_EQ(w->journal().Sequence, 11u);

    std::vector<std::string> warnings;
    // A warning without a sink is dropped, not held back: the sink set next receives only the
    // second one.
    w->RecordWarning(Error::make("dropped without a sink"));
    w->setWarningSink([&](const Error& e) { warnings.push_back(e.text()); });
    w->RecordWarning(Error::make("record step 2 success journal: x"));
    EXPECT_EQ(warnings, std::vector<std::string>{"record step 2 success journal: x"});
    // Warnings go to the sink alone and cause no write.
    EXPECT_EQ(file()["sequence"], 11);
}

// A failed write is handled in two ways. A checkpoint is taken out of the record again, because
// its progress was never saved. A failure mark stays in memory, so the next successful write still
// reports it.
TEST(OperationJournal, FailedMarkTravelsWithTheNextWriteButAFailedCheckpointIsGone) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    FaultyFilesPlatform faulty(*lab.machine());
    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("copy_started")));

    // The replace is the last step of a write, so everything before it has already succeeded when
    // the failure comes.
    faulty.faulty().fault = FileFault::Replace;
    // A full copy, so that the comparisons cover the sequence, the times, the checksum and the
    // commit fields as well as the checkpoint list.
    const OperationJournal before = w->journal();
    ASSERT_FALSE(w->RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("gpt_commit_started")));
    EXPECT_EQ(w->journal(), before);
    // A checkpoint of a step the journal did not have takes its step back too.
    models::SystemExpandPlanStep other = plan.Steps[0];
    other.Index = 9;
    ASSERT_FALSE(w->RecordMoveCheckpoint(other, moveCheckpoint("copy_started")));
    EXPECT_EQ(w->journal(), before);

    const Error err = Error::make("copy chunk: The request could not be performed. (1117)");
    ASSERT_FALSE(w->MarkStepFailed(plan.Steps[0], &err));
    EXPECT_EQ(w->journal().Steps[0].Status, "failed");
    EXPECT_EQ(w->journal().FailureReason, err.text());
    // Still 2, from the creation and the first checkpoint. Sequence, time and checksum describe
    // the last write that succeeded, even though the status and the reason have moved on.
    EXPECT_EQ(w->journal().Sequence, 2u);
    EXPECT_EQ(w->journal().UpdatedAt, before.UpdatedAt);
    EXPECT_EQ(w->journal().Checksum, before.Checksum);

    faulty.faulty().fault = FileFault::None;
    // This checkpoint says nothing of the failure, so the status and reason found in the file
    // below can only come from the mark kept in memory.
    ASSERT_TRUE(w->RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("copy_completed")));
    const std::string bytes = lab.read(kJournalPath);
    const json j = json::parse(bytes);
    // The three failed attempts used up no number.
    EXPECT_EQ(j["sequence"], 3);
    EXPECT_EQ(j["checksum"], independentChecksum(bytes));
    EXPECT_EQ(j["steps"][0]["status"], "failed");
    EXPECT_EQ(j["failureReason"], err.text());
    ASSERT_EQ(j["steps"].size(), 2u);
    const json& cps = j["steps"][0]["checkpoints"];
    // gpt_commit_started is missing between the two, since its write failed.
    ASSERT_EQ(cps.size(), 2u);
    EXPECT_EQ(cps[0]["name"], "copy_started");
    EXPECT_EQ(cps[1]["name"], "copy_completed");
    EXPECT_EQ(cps[1]["sequence"], 3);
    // The commit flag was taken back together with its checkpoint, so the file doesn't claim a
    // commit that was never recorded.
    EXPECT_FALSE(j.contains("commitStarted"));
}
}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
