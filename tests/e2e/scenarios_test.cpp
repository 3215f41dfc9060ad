// One task of each kind, run start to finish by the program on a lab: the
// plan's steps all succeed, the disk ends where the plan said, every moved
// partition's content is intact, and the tables pass our check and sgdisk's.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// Each test composes a disk from partition snippets, notes where the partitions lie, runs one task
// and compares the live partitions with those notes. expectSucceeds() holds the checks shared by
// ordinary successful runs: it takes the result file's plan as the promise and tests the disk, the
// journal and the partition tables against it. The positions must be read before the run, since
// lab.partition() reports the disk as it is at that moment. Two tests do without the helper, one
// because its task is refused and one because its result lies on another volume.
constexpr const char* guidEfi = "{e2e00000-0000-4000-8000-000000000001}";
constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000000c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000000d}";
constexpr const char* guidM = "{e2e00000-0000-4000-8000-00000000000e}";

// A 96 MiB disk: EFI, then the partitions in `parts` (JSON array members).
std::string recipe(std::string_view parts) {
    // A comma already stands before the inserted partitions, so `parts` must hold at least one for
    // the JSON to be valid.
    return format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e0", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "guid": "%s", "content": "none" },
      %s ] } ] })",
                  guidEfi, parts);
}

// In this and the next two helpers, `extra` lands right after the quoted GUID, so it must bring
// its own leading comma, as in `, "gapBefore": "8MiB"`.
std::string partC(std::string_view extra = "") {
    return format(R"({ "type": "basic", "size": "16MiB", "guid": "%s"%s,
        "volume": { "letter": "C", "label": "Windows", "usedBytes": "4MiB", "windows": true,
                    "files": [ { "path": "Users\\Public\\notes.txt", "text": "hello" } ] } })",
                  guidC, extra);
}
std::string partD(std::string_view size = "24MiB", std::string_view extra = "") {
    return format(R"({ "type": "basic", "size": "%s", "guid": "%s"%s,
        "volume": { "letter": "D", "label": "Data", "usedBytes": "2MiB" } })",
                  size, guidD, extra);
}
std::string partM(std::string_view extra = "", std::string_view volumeExtra = "") {
    return format(R"({ "type": "basic", "size": "8MiB", "guid": "%s"%s,
        "volume": { "letter": "E", "label": "Middle", "usedBytes": "1MiB"%s } })",
                  guidM, extra, volumeExtra);
}

// Runs the task and checks everything a successful run must leave behind.
void expectSucceeds(E2ELab& lab, const std::string& task) {
    // An ASSERT that fails below leaves only this helper; the calling test goes on with its own
    // checks.
    const RunOutcome run = lab.run(task);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("machine going down: wpeutil.exe reboot"), std::string::npos) << run.output;

    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    EXPECT_EQ(result->Stage, "completed");
    EXPECT_EQ(result->Message, "WinPE task completed");
    EXPECT_FALSE(result->Diagnostics);
    ASSERT_TRUE(result->OperationExecutionResult);
    const auto& exec = *result->OperationExecutionResult;
    EXPECT_EQ(exec.Status, "succeeded");
    EXPECT_EQ(exec.ExecutionEnvironment, "winpe");
    EXPECT_EQ(exec.JournalPath, "C:\\Orlix\\operation_journal.json");
    EXPECT_EQ(result->JournalPath, "C:\\Orlix\\operation_journal.json");
    // With no steps, the loops over them would check nothing and still pass.
    ASSERT_FALSE(exec.Plan.Steps.empty());

    // Every partition a step touched ends where its last step said.
    std::map<std::string, std::pair<uint64_t, uint64_t>> want;
    for (const auto& step : exec.Plan.Steps) {
        EXPECT_EQ(step.Status, "succeeded") << step.Type;
        // Later steps overwrite earlier ones. When D is first shrunk and then moved, the entry
        // from the move is the one compared with the disk.
        want[step.PartitionGUID] = {step.ExpectedFinalOffset, step.ExpectedFinalSize};
    }
    for (const auto& [guid, place] : want) {
        const LivePartition p = lab.partition(guid);
        EXPECT_EQ(p.offset, place.first) << guid;
        EXPECT_EQ(p.size, place.second) << guid;
    }

    auto journal = lab.journal();
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->OperationCompleted);
    EXPECT_EQ(journal->LastSuccessfulCheckpoint, "operation_completed");
    EXPECT_EQ(journal->OperationID, exec.OperationID);
    // Equal counts ensure that the loop over the journal covers as many steps as the plan has.
    ASSERT_EQ(journal->Steps.size(), exec.Plan.Steps.size());
    for (const auto& step : journal->Steps) EXPECT_EQ(step.Status, "succeeded") << step.Type;

    if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();
    const std::string sgdisk = sgdiskVerify(*lab.machine().diskImagePath(0));
    EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
}

// Gives an empty list when there is no result, so the caller's comparison fails instead of reading
// a missing value.
std::vector<std::string> stepTypes(E2ELab& lab) {
    std::vector<std::string> types;
    if (auto result = lab.result(); result && result->OperationExecutionResult)
        for (const auto& s : result->OperationExecutionResult->Plan.Steps) types.push_back(s.Type.text());
    return types;
}

TEST(Scenarios, GrowFromTheRightNeighbour) {
    E2ELab lab(recipe(partC() + "," + partD()));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC);
    // D shrinks from 24 to 16 MiB and moves right by 8 MiB, which leaves room for C to grow from
    // 16 to 24 MiB.
    expectSucceeds(lab, lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    EXPECT_EQ(lab.partition(guidC).size, c.size + 8 * MiB);
    EXPECT_EQ(stepTypes(lab),
              (std::vector<std::string>{"shrink_source_partition", "move_partition_right", "extend_target_partition"}));
}

TEST(Scenarios, GrowFromANeighbourBehindAMiddlePartition) {
    E2ELab lab(recipe(partC() + "," + partM() + "," + partD()));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC);
    expectSucceeds(lab, lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    EXPECT_EQ(lab.partition(guidC).size, c.size + 8 * MiB);
    const auto types = stepTypes(lab);
    // Both D and M have to move right by 8 MiB before the space D gave up lies next to C.
    EXPECT_EQ(std::count(types.begin(), types.end(), "move_partition_right"), 2) << ::testing::PrintToString(types);
}

TEST(Scenarios, GrowFromFreeSpaceOnTheRightPastAMiddle) {
    // C, M, 16 MiB of free space, D.
    E2ELab lab(recipe(partC() + "," + partM() + "," + partD("24MiB", R"(, "gapBefore": "16MiB")")));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC);
    const LivePartition m = lab.partition(guidM);
    // The free space starts where M ends. It must be worked out before the run, because M then
    // moves into it.
    const uint64_t freeOffset = m.offset + m.size;
    // The empty GUID means that no partition gives up space. The last two arguments describe the
    // whole 16 MiB gap, of which 8 MiB are used: M moves right by 8 MiB and C takes the room it
    // leaves.
    expectSucceeds(lab, lab.growTask("system_expand_unallocated", guidC, "", 8 * MiB, freeOffset, 16 * MiB));
    EXPECT_EQ(lab.partition(guidC).size, c.size + 8 * MiB);
    EXPECT_EQ(lab.partition(guidM).offset, m.offset + 8 * MiB);
}

TEST(Scenarios, GrowFromFreeSpaceOnTheLeftPastAMiddle) {
    // C, free space, M, D: D grows into the space left of M, so M and D move left.
    E2ELab lab(recipe(partC() + "," + partM(R"(, "gapBefore": "8MiB")") + "," + partD()));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC);
    const LivePartition m = lab.partition(guidM);
    const LivePartition d = lab.partition(guidD);
    expectSucceeds(lab, lab.growTask("system_expand_unallocated", guidD, "", 8 * MiB, c.offset + c.size, 8 * MiB));
    EXPECT_EQ(lab.partition(guidM).offset, m.offset - 8 * MiB);
    // D starts 8 MiB further left and is 8 MiB larger, so its end stays where it was: -8 + 24 + 8
    // gives the old 24 MiB from its old start.
    EXPECT_EQ(lab.partition(guidD).offset, d.offset - 8 * MiB);
    EXPECT_EQ(lab.partition(guidD).size, d.size + 8 * MiB);
    EXPECT_EQ(stepTypes(lab),
              (std::vector<std::string>{"move_partition_left", "move_partition_left", "extend_target_partition"}));
}

TEST(Scenarios, TheWindowsPartitionNeverMovesLeft) {
    // The Windows partition cannot give its place away: a task that would
    // move it is refused before anything is written.
    E2ELab lab(recipe(partM(R"(, "gapBefore": "8MiB")") + "," + partC()));
    ASSERT_TRUE(lab.ok());
    const std::string before = lab.imageHash();
    // The 5 MiB is the start of the gap, written by hand: it fits a 4 MiB EFI partition that
    // begins at 1 MiB. If the EFI size in recipe() changes, this must change too.
    const RunOutcome run = lab.run(lab.growTask("system_expand_unallocated", guidC, "", 8 * MiB, 5 * MiB, 8 * MiB));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Error, "system target partition can only use right-side source space");
    // Equal hashes of the image before and after show that the refusal came before any change to
    // the disk.
    EXPECT_EQ(lab.imageHash(), before);
}

TEST(Scenarios, AJournalOnAVolumeThatMovesWaitsForItsCommitAndCatchesUp) {
    // The task asks for its result (and so its journal) on the middle
    // partition's volume, which the plan moves. Nothing may be written into
    // that volume while its bytes move: the record goes to the mark (on C:,
    // which only grows) and the journal takes the whole of it once the
    // move's commit made the volume whole again.
    E2ELab lab(recipe(partC() + "," + partM() + "," + partD()));
    ASSERT_TRUE(lab.ok());
    const std::string volume = lab.volumePath(guidM);
    const std::string volumeC = lab.volumePath(guidC);
    ASSERT_FALSE(volume.empty());
    const std::string resultPath = volume + "Orlix\\operation_result.json";
    std::string task = lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB);
    task.insert(task.find("\"request\""), format("\"resultPath\": %q,\n  ", resultPath));
    const RunOutcome run = lab.run(task);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    auto result = lab.result(resultPath);
    ASSERT_TRUE(result && result->OperationExecutionResult);
    EXPECT_EQ(result->Status, "succeeded");
    for (const std::string& w : result->OperationExecutionResult->Warnings)
        EXPECT_EQ(w.find("journal"), std::string::npos) << w;

    auto journal = lab.journal(volume + "Orlix\\operation_journal.json");
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->OperationCompleted);
    bool sawMiddleMove = false;
    for (const auto& step : journal->Steps) {
        EXPECT_EQ(step.Status, "succeeded");
        if (step.Type != "move_partition_right" || step.Partition.PartitionGUID != guidM) continue;
        sawMiddleMove = true;
        std::vector<std::string> names;
        for (const auto& cp : step.Checkpoints)
            if (names.empty() || names.back() != cp.Name) names.push_back(cp.Name);
        EXPECT_EQ(names, (std::vector<std::string>{"validated", "volume_locked", "copy_started", "chunk_completed",
                                                   "copy_completed", "gpt_commit_started", "backup_gpt_apply_started",
                                                   "backup_gpt_applied", "primary_gpt_apply_started",
                                                   "primary_gpt_applied", "disk_refreshed", "postflight_verified",
                                                   "winre_updated"}));
    }
    EXPECT_TRUE(sawMiddleMove);
    EXPECT_FALSE(std::filesystem::exists(lab.host(volumeC + "Orlix\\operation_journal.json")))
        << "the mark must go with the move";
    EXPECT_EQ(lab.countEvents("file.raw"), 0u);
    if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();
}

TEST(Scenarios, ReleaseSpace) {
    struct Case {
        const char* name;
        uint64_t front, back;
    } cases[] = {{"front", 4 * MiB, 0}, {"back", 0, 4 * MiB}, {"both", 4 * MiB, 2 * MiB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new lab, because the run before it has already changed D.
        E2ELab lab(recipe(partC() + "," + partD()));
        ASSERT_TRUE(lab.ok());
        const LivePartition d = lab.partition(guidD);
        expectSucceeds(lab, lab.releaseTask(guidD, c.front, c.back));
        const LivePartition after = lab.partition(guidD);
        // Space released at the front moves the start of D, while space released at the back only
        // shortens it. For "both", D starts 4 MiB later and shrinks from 24 to 18 MiB.
        EXPECT_EQ(after.offset, d.offset + c.front);
        EXPECT_EQ(after.size, d.size - c.front - c.back);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
