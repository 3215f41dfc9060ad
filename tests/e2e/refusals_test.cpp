// Tasks the program must refuse before it touches a disk: each ends with a
// failed result file carrying the exact reason, and the images are
// byte-for-byte what they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// The same GUIDs go into the recipe and into the tasks, so a task names a partition by identity
// and not by number or letter. guidM is the E: volume, laid out between C: and D:.
constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000010c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000010d}";
constexpr const char* guidM = "{e2e00000-0000-4000-8000-00000000010e}";

// Builds a disk with EFI 4 MiB, C: 16, E: 8 and D: 24, in that order, so space taken from D: can
// reach C: only if E: moves. middleBitLocker is pasted straight after E:'s usedBytes, so it must
// be empty or start with a comma to keep the JSON valid.
std::string recipe(bool winpe, std::string_view middleBitLocker) {
    // The arguments fill the %s slots by position: the winpe flag, C:, E:, the BitLocker fragment,
    // D:.
    return format(R"({
  "machine": { "winpe": %s },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e1", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "8MiB", "guid": "%s",
        "volume": { "letter": "E", "usedBytes": "1MiB"%s } },
      { "type": "basic", "size": "24MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ] })",
                  winpe ? "true" : "false", guidC, guidM, middleBitLocker, guidD);
}

TEST(Refusals, OutsideWinPE) {
    E2ELab lab(recipe(false, ""));
    ASSERT_TRUE(lab.ok());
    auto appData = platform::platform().system().localAppDataFolder();
    ASSERT_TRUE(appData);
    expectRefused(lab, lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB), "operation requires WinPE",
                  *appData + "\\Orlix\\operation_result.json");
    // A failed ASSERT in expectRefused returns only from that helper, so the result is read and
    // checked again before Diagnostics is used.
    auto result = lab.result(*appData + "\\Orlix\\operation_result.json");
    ASSERT_TRUE(result && result->Diagnostics);
    EXPECT_EQ(result->Diagnostics->FailureStage, "validating_environment");
}

TEST(Refusals, StalePreview) {
    E2ELab lab(recipe(true, ""));
    ASSERT_TRUE(lab.ok());
    std::string task = lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB);
    // The client saw C one MiB further right than it is.
    const LivePartition c = lab.partition(guidC);
    // The edit works on the task's text, so it depends on the exact spelling, with one space after
    // the colon. The ASSERT stops the test if that changes, since replace() throws when given
    // npos.
    const std::string seen = format("\"targetOffset\": %d", c.offset);
    ASSERT_NE(task.find(seen), std::string::npos) << task;
    task.replace(task.find(seen), seen.size(), format("\"targetOffset\": %d", c.offset + MiB));
    expectRefused(lab, task, "target partition preview is stale");
    EXPECT_EQ(lab.result()->Diagnostics->FailureStage, "building_plan");
}

TEST(Refusals, BitLockerMiddlePartition) {
    // Unlocked, and locked (in WinPE without its key): the provider cannot
    // tell its protection (2) and gives no conversion status.
    for (const char* bitLocker : {R"({ "protectionStatus": 1, "conversionStatus": 1 })",
                                  R"({ "protectionStatus": 1, "conversionStatus": 1, "locked": true })"}) {
        SCOPED_TRACE(bitLocker);
        // Each case gets its own lab, because the BitLocker state is part of the recipe.
        E2ELab lab(recipe(true, format(R"(, "bitLocker": %s)", bitLocker)));
        ASSERT_TRUE(lab.ok());
        // E: is the third partition on the disk, after EFI and C:, hence "partition 3" in the
        // error.
        expectRefused(lab, lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB),
                      "partition 3 between source and target cannot be moved: partition is BitLocker encrypted");
    }
}

// A disk the provider shows read-only or offline: refused while planning,
// before the shrink, instead of half way through a move.
TEST(Refusals, ReadOnlyAndOfflineDisks) {
    for (const char* flag : {"isReadOnly", "isOffline"}) {
        SCOPED_TRACE(flag);
        E2ELab lab(recipe(true, ""));
        ASSERT_TRUE(lab.ok());
        const std::string task = lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB);
        nlohmann::json config = nlohmann::json::parse(readFileBytes(lab.dir() / "lab.json"));
        config["disks"][0][flag] = true;
        writeFileBytes(lab.dir() / "lab.json", config.dump(2));
        const bool readOnly = std::string_view(flag) == "isReadOnly";
        expectRefused(lab, task,
                      readOnly ? "disk 0 is read-only (the storage provider reports IsReadOnly true): nothing on it "
                                 "can be changed; make it writable in Windows and restart into the task again"
                               : "disk 0 is offline (the storage provider reports IsOffline true): nothing on it can "
                                 "be changed; bring it online in Windows and restart into the task again");
    }
}

// The result is rewritten with its diagnostics after a failure; when that
// second write fails (a volume that filled), the first stays whole.
TEST(Refusals, AResultRewriteThatFailsLeavesTheFirstResult) {
    E2ELab lab(recipe(true, ""));
    ASSERT_TRUE(lab.ok());
    std::string task = lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB);
    const LivePartition c = lab.partition(guidC);
    const std::string seen = format("\"targetOffset\": %d", c.offset);
    task.replace(task.find(seen), seen.size(), format("\"targetOffset\": %d", c.offset + MiB));
    nlohmann::json config = nlohmann::json::parse(readFileBytes(lab.dir() / "lab.json"));
    config["faults"].push_back({{"kind", "fileWrite"},
                                {"path", "operation_result.json.new"},
                                {"afterWrites", 1},
                                {"message", "There is not enough space on the disk. (112)"}});
    writeFileBytes(lab.dir() / "lab.json", config.dump(2));
    const RunOutcome run = lab.run(task);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("There is not enough space on the disk. (112)"), std::string::npos)
        << "the second write must have failed:\n" << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result) << "the result file must stay readable";
    EXPECT_EQ(result->Status, "failed");
    EXPECT_NE(result->Error.find("target partition preview is stale"), std::string::npos) << result->Error;
    EXPECT_FALSE(std::filesystem::exists(lab.host("C:\\Orlix\\operation_result.json.new")));
}

// None of these texts yields a usable resultPath: two have none, one has a number and one is cut
// off. The failure must still reach a result file in the default place.
TEST(Refusals, TaskFileProblems) {
    E2ELab lab(recipe(true, ""));
    ASSERT_TRUE(lab.ok());
    struct Case {
        const char* task;
        const char* error;
    } cases[] = {
        {R"({"type": "Operation", "version": 1})", "unsupported WinPE task type \"Operation\""},
        {R"({"type": "operation", "version": 2})", "unsupported WinPE task version 2 for operation"},
        {R"({"type": "operation", "version": 1, "resultPath": 7})",
         "parse WinPE task: json: cannot unmarshal number into Go struct field OperationWinPETask.resultPath of type "
         "string"},
        {"{\"type\": ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        const RunOutcome run = lab.run(c.task);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        auto result = lab.result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Status, "failed");
        // A null error means that only the prefix is checked, leaving the parser's own wording
        // open. rfind with position 0 can match only at the start, so it gives 0 or npos.
        if (c.error)
            EXPECT_EQ(result->Error, c.error);
        else
            EXPECT_EQ(result->Error.rfind("parse WinPE task: ", 0), 0u) << result->Error;
        EXPECT_FALSE(result->Request);
    }
}

// No offline Windows partition: the result file has no place, and the
// refusal says on the console (the window shows the same text) where it was
// meant to go.
TEST(Refusals, ResultFileWithoutAPlaceSaysWhereItWasMeantToGo) {
    std::string noWindows = recipe(true, "");
    const std::string mark = R"(, "windows": true)";
    ASSERT_NE(noWindows.find(mark), std::string::npos);
    // The mark includes its leading comma, so erasing it leaves valid JSON. C: keeps its letter
    // and GUID and only stops counting as a Windows volume.
    noWindows.erase(noWindows.find(mark), mark.size());
    E2ELab lab(noWindows);
    ASSERT_TRUE(lab.ok());
    const std::string before = lab.imageHash();
    // expectRefused does not fit here, as it needs a result file to read.
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 4 * MiB));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(lab.imageHash(), before) << "the disk changed";
    std::string meant = (lab.dir() / "operation_result.json").string();
    // The message spells the path with backslashes, while the lab's path may use forward slashes.
    std::replace(meant.begin(), meant.end(), '/', '\\');
    EXPECT_NE(run.output.find(format("write WinPE task result: no place for the result file %s: resolve WinPE result "
                                     "path in WinPE: query offline Windows partition from WinPE failed: offline "
                                     "Windows partition not found",
                                     meant)),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(lab.dir() / "operation_result.json"));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
