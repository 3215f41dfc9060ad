// One plan that shrinks, moves and extends, broken at every device write in
// turn and at each provider call, sync and lock it depends on. Every run must
// fail (never report success), leave a result file with the error chain and
// a journal that passes its checksum and tells the truth about both GPT
// copies.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000020c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000020d}";

// D of 48 MiB shrinks by 8 MiB and moves right by 8 MiB in three chunks.
std::string recipe(std::string_view faults) {
    return format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "128MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e2", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "48MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ],
  "faults": %s })",
                  guidC, guidD, faults);
}

struct Placement {
    uint64_t oldFirstLba = 0;
    uint64_t newFirstLba = 0;
};

// Checks one failed run; `where` names the fault.
void expectTruthfulFailure(E2ELab& lab, const RunOutcome& run, const Placement& d, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "failed");
    EXPECT_FALSE(result->Error.empty());
    ASSERT_TRUE(result->Diagnostics);
    ASSERT_FALSE(result->Diagnostics->ErrorChain.empty());
    EXPECT_EQ(result->Diagnostics->ErrorChain.front(), result->Error);
    ASSERT_TRUE(result->OperationExecutionResult);
    EXPECT_EQ(result->OperationExecutionResult->Status, "failed");
    EXPECT_EQ(result->OperationExecutionResult->Error, result->Error);

    auto journal = lab.journal();
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->OperationCompleted);
    EXPECT_EQ(journal->FailureReason, result->Error);
    bool anyFailed = false;
    for (const auto& step : journal->Steps) anyFailed |= step.Status == "failed";
    EXPECT_TRUE(anyFailed);

    const GptCopyEntry primary = lab.gptEntry(true, guidD);
    const GptCopyEntry backup = lab.gptEntry(false, guidD);
    if (!journal->CommitStarted) {
        EXPECT_TRUE(primary.valid && backup.valid);
        EXPECT_EQ(primary.firstLba, d.oldFirstLba) << "no commit started, yet the primary entry moved";
        EXPECT_EQ(backup.firstLba, d.oldFirstLba) << "no commit started, yet the backup entry moved";
    } else if (journal->CommitPhase == "backup_gpt_applied" || journal->CommitPhase == "primary_gpt_apply_started") {
        EXPECT_TRUE(backup.valid);
        EXPECT_EQ(backup.firstLba, d.newFirstLba) << "backup applied, yet its entry is old";
        if (journal->CommitPhase == "backup_gpt_applied") {
            EXPECT_TRUE(primary.valid);
            EXPECT_EQ(primary.firstLba, d.oldFirstLba) << "primary not started, yet its entry moved";
        }
    }
}

TEST(Faults, EveryDeviceWriteOfAShrinkMoveExtendPlan) {
    // A clean run first, to learn the plan's writes and where D lands.
    Placement d;
    size_t writes = 0;
    {
        E2ELab lab(recipe("[]"));
        ASSERT_TRUE(lab.ok());
        d.oldFirstLba = lab.partition(guidD).offset / 512;
        const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        d.newFirstLba = lab.partition(guidD).offset / 512;
        writes = lab.countEvents("disk.write");
    }
    ASSERT_GE(writes, 5u) << "three chunks and the GPT copies";
    ASSERT_NE(d.oldFirstLba, d.newFirstLba);

    for (size_t n = 0; n < writes; ++n) {
        E2ELab lab(recipe(format(R"([ { "kind": "deviceWrite", "disk": 0, "afterWrites": %d } ])", n)));
        ASSERT_TRUE(lab.ok());
        const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
        expectTruthfulFailure(lab, run, d, format("write %d of %d fails", n + 1, writes));
    }
}

TEST(Faults, ProviderSyncAndLockFailures) {
    struct Case {
        const char* name;
        std::string faults;
        const char* errorPart;  // a piece of the error the result must carry
    } cases[] = {
        {"sync", R"([ { "kind": "deviceSync", "disk": 0 } ])", "flush copied data: "},
        {"resize of the shrink",
         format(R"([ { "kind": "method", "method": "Resize", "partitionGuid": "%s", "returnValue": 4,
                     "extendedStatus": "lab says no" } ])",
                guidD),
         "Resize failed, returnCode=4"},
        {"resize of the extend",
         format(R"([ { "kind": "method", "method": "Resize", "partitionGuid": "%s", "error": "lab resize broke" } ])",
                guidC),
         "lab resize broke"},
        {"volume lock", R"([ { "kind": "volumeLock", "volume": "D" } ])", "lock volume \\\\.\\D:: "},
        // Providers that answer success for a resize they did not do: the
        // step checks the partition's size itself.
        {"shrink answered but not done",
         format(R"([ { "kind": "method", "method": "Resize", "partitionGuid": "%s", "returnValue": 0 } ])", guidD),
         "shrink: the provider answered success, but partition 3 is 50331648 bytes, not the 41943040 bytes asked "
         "for"},
        {"extend answered late but not done",
         format(R"([ { "kind": "stall", "method": "Resize", "milliseconds": 300 },
                     { "kind": "method", "method": "Resize", "partitionGuid": "%s", "returnValue": 0 } ])",
                guidC),
         "extend: the provider answered success, but partition 2 is 16777216 bytes, not the 25165824 bytes asked for"},
    };
    for (const Case& c : cases) {
        E2ELab lab(recipe(c.faults));
        ASSERT_TRUE(lab.ok());
        Placement d;
        d.oldFirstLba = lab.partition(guidD).offset / 512;
        d.newFirstLba = d.oldFirstLba + 8 * MiB / 512;
        const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
        expectTruthfulFailure(lab, run, d, c.name);
        auto result = lab.result();
        ASSERT_TRUE(result);
        EXPECT_NE(result->Error.find(c.errorPart), std::string::npos) << c.name << ": " << result->Error;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
