// The WinPE task service on a lab: where the result goes, how a task file is
// judged, the stages it reports, and the two writes of a failure.
#include "internal/service/task/winpe_task.h"

#include <gtest/gtest.h>

#include "internal/base/json_reader.h"
#include "internal/base/winpath.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using testing::PlanningLab;

// WinPE with the installed Windows on E: (the client saw it as C:).
std::string recipe(bool winpe) {
    // The flag goes in as a bare JSON literal, so both labs have the same disk with Windows on E:
    // and differ only in whether the machine reports WinPE.
    return std::string(R"({ "machine": { "winpe": )") + (winpe ? "true" : "false") + R"( },
  "disks": [ { "size": "64MiB", "partitions": [
    { "type": "efi", "size": "4MiB", "content": "none" },
    { "type": "basic", "size": "24MiB", "guid": "{7a5c0000-0000-4000-8000-00000000000e}",
      "volume": { "letter": "E", "usedBytes": "4MiB", "windows": true } } ] } ] })";
}

// Reads through whichever platform is bound at that moment, so a lab must be alive. A failed read
// records a non-fatal failure and returns an empty string, and the calling test runs on.
std::string readLabFile(PlanningLab&, std::string_view windowsPath) {
    auto text = platform::platform().files().readFile(windowsPath);
    EXPECT_TRUE(text) << windowsPath << ": " << (text ? "" : text.error().text());
    return text.value_or("");
}

// Creates the parent folders first, since a lab starts without the task's folder. The ASSERT
// macros return from this helper alone: after a failure here the calling test still goes on to its
// next line.
void writeLabFile(std::string_view windowsPath, std::string_view text) {
    auto& files = platform::platform().files();
    ASSERT_TRUE(files.createDirectories(winpath::dir(windowsPath)));
    auto f = files.create(windowsPath, platform::CreateMode::Truncate);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_TRUE((*f)->write(std::as_bytes(std::span(text))));
    ASSERT_TRUE((*f)->close());
}

// Under WinPE any drive letter in the client's path gives way to E:, where the lab has Windows.
// Take "  c:/Orlix/r.json ": the blanks are trimmed, the slashes turned and c: replaced, giving
// E:\Orlix\r.json. D:r.json has no backslash after the colon and still comes out rooted, as
// E:\r.json. Share, volume GUID and relative paths have no letter to replace; the relative one is
// merely cleaned.
TEST(WinPETaskPaths, ResultPathsInsideWinPEAreReRootedOntoTheOfflineWindows) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    struct Case {
        const char* path;
        const char* want;  // null: the error below
    } cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Orlix\\operation_result.json",
         "E:\\Users\\u\\AppData\\Local\\Orlix\\operation_result.json"},
        {"  c:/Orlix/r.json ", "E:\\Orlix\\r.json"},
        {"D:r.json", "E:\\r.json"},
        {"\\\\server\\share\\r.json", "\\\\server\\share\\r.json"},
        {"\\\\?\\Volume{7a5c0000-0000-4000-8000-0000000000aa}\\r.json",
         "\\\\?\\Volume{7a5c0000-0000-4000-8000-0000000000aa}\\r.json"},
        {"results\\..\\r.json", "r.json"},
        {" \t", nullptr},
    };
    for (const Case& c : cases) {
        auto got = resolveWinPETaskResultPath(c.path);
        if (c.want) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().text();
            EXPECT_EQ(*got, c.want) << c.path;
        } else {
            // A path of nothing but blanks counts as empty and is an error here, not a request for
            // the default location.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), "WinPE task result path is empty");
        }
    }
    // The journal path has its own resolver, and its error names the journal, so a reader can tell
    // which of the two paths was blank.
    auto journal = resolveWinPEOperationJournalPath("");
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().text(), "WinPE task journal path is empty");

    // With no path from a client, WinPE puts the result in an Orlix folder at the root of the
    // offline Windows volume. The next test makes the same call outside WinPE and gets the local
    // AppData folder.
    auto chosen = systemExpandWinPEResultFilePath();
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_EQ(*chosen, "E:\\Orlix\\operation_result.json");
}

TEST(WinPETaskPaths, DefaultsBesideTheTaskAndInTheLocalAppDataFolder) {
    // These five calls run before any lab is built, so their answers come from the path text
    // alone. A blank task path gives an empty string here, where resolveWinPETaskResultPath would
    // give an error.
    EXPECT_EQ(defaultWinPETaskResultPath("  "), "");
    EXPECT_EQ(defaultWinPETaskResultPath("task.json"), "operation_result.json");
    // The default replaces the file name and cleans the folder: D:\tasks\.\t.json loses the "."
    // step and t.json becomes operation_result.json.
    EXPECT_EQ(defaultWinPETaskResultPath("D:\\tasks\\.\\t.json"), "D:\\tasks\\operation_result.json");
    EXPECT_EQ(defaultOperationJournalPath("D:\\tasks\\operation_result.json"), "D:\\tasks\\operation_journal.json");
    EXPECT_EQ(defaultOperationJournalPath("operation_result.json"), "operation_journal.json");

    PlanningLab lab(recipe(false));
    ASSERT_NE(lab.machine(), nullptr);
    auto appData = platform::platform().system().localAppDataFolder();
    ASSERT_TRUE(appData);
    auto chosen = systemExpandWinPEResultFilePath();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, *appData + "\\Orlix\\operation_result.json");
    // Outside WinPE nothing is re-rooted.
    EXPECT_EQ(*resolveWinPETaskResultPath("C:\\x\\..\\r.json"), "C:\\r.json");
}

// The key TYPE is understood in capitals while the value Operation is refused: key names match
// without regard to case, but the type must be exactly "operation". The result path is still
// picked out of the rejected task, so the client finds the failure where it asked for it.
TEST(WinPETask, ARejectedTaskStillWritesItsResultWhereItAsked) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    writeLabFile("X:\\task.json", R"({"TYPE": "Operation", "version": 1, "resultPath": "C:\\custom\\r.json"})");
    std::vector<std::string> stages;
    WinPETaskOutcome out = Disk().RunWinPETask("  X:\\task.json ", [&](const models::WinPETaskProgress& p) {
        stages.push_back(p.Stage);
        EXPECT_EQ(p.TaskPath, "X:\\task.json");
    });
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), "unsupported WinPE task type \"Operation\"");
    // A rejected type ends the run while still loading, so no environment check is reported. The
    // failure itself is reported as a last stage.
    EXPECT_EQ(stages, (std::vector<std::string>{"loading_task", "failed"}));
    EXPECT_EQ(out.result.ResultPath, "C:\\custom\\r.json");
    // The task names no journal, so its path is derived from the result path as the client spelled
    // it, on C:. The move to E: shows only in where the file is found below.
    EXPECT_EQ(out.result.JournalPath, "C:\\custom\\operation_journal.json");

    const std::string text = readLabFile(lab, "E:\\custom\\r.json");
    auto doc = JsonValue::parse(text);
    ASSERT_TRUE(doc) << text;
    auto written = models::WinPETaskResult::readJson(*doc);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->ResultPath, "C:\\custom\\r.json") << "the file keeps the client's spelling";
    EXPECT_EQ(written->Status, "failed");
    EXPECT_EQ(written->Type, "Operation");
    EXPECT_EQ(written->Version, 1);
    EXPECT_FALSE(written->Request) << "the task was never parsed in full";
    ASSERT_TRUE(written->Diagnostics);
    EXPECT_EQ(written->Diagnostics->FailureStage, "loading_task");
    // The file must end with the last character of the JSON, with no newline added.
    EXPECT_NE(text.back(), '\n');
}

// The type, version and environment are all accepted, so the run gets as far as building the plan,
// where the unknown scenario fails it.
TEST(WinPETask, AFailureIsWrittenFirstWithoutThenWithDiagnostics) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    writeLabFile("X:\\task.json", R"({"type": "operation", "version": 1, "request": {"scenario": "nonsense"}})");

    // Collecting diagnostics starts by asking the system; what the result
    // file holds at each such call shows what was written before it.
    class Watching : public testlab::ForwardingPlatform {
    public:
        using ForwardingPlatform::ForwardingPlatform;
        // Each call takes a snapshot, including calls made before the failure. Those hold an empty
        // text if the file is not there yet, or a result without the failed status, which is why
        // the test searches the list instead of taking its first entry.
        platform::System& system() override {
            seen.push_back(inner_.files().readFile("E:\\Orlix\\operation_result.json").value_or(""));
            return inner_.system();
        }
        std::vector<std::string> seen;
    } watching(*lab.machine());
    lab.bindInstead(watching);
    // A null callback is allowed. The last stage is recorded all the same, as LastProgress in the
    // diagnostics shows below.
    WinPETaskOutcome out = Disk().RunWinPETask("X:\\task.json", nullptr);

    ASSERT_TRUE(out.error);
    // Finds the earliest snapshot of a failed result. The search text has one space after the
    // colon, so it depends on how the JSON writer spaces its output.
    const auto failed = std::find_if(watching.seen.begin(), watching.seen.end(), [](const std::string& text) {
        return text.find("\"status\": \"failed\"") != std::string::npos;
    });
    ASSERT_NE(failed, watching.seen.end()) << "the result was not written before the diagnostics were collected";
    EXPECT_EQ(failed->find("\"diagnostics\""), std::string::npos) << "first write has no diagnostics";
    // The diagnostics see the stage the task failed in, not "failed".
    const std::string text = readLabFile(lab, "E:\\Orlix\\operation_result.json");
    auto doc = JsonValue::parse(text);
    ASSERT_TRUE(doc) << text;
    const auto written = models::WinPETaskResult::readJson(*doc);
    ASSERT_TRUE(written) << text;
    ASSERT_TRUE(written->Diagnostics);
    EXPECT_EQ(written->Diagnostics->FailureStage, "building_plan");
    ASSERT_TRUE(written->Diagnostics->LastProgress);
    EXPECT_EQ(written->Diagnostics->LastProgress->Stage, "building_plan");

    const std::string final = readLabFile(lab, "E:\\Orlix\\operation_result.json");
    EXPECT_NE(final.find("\"diagnostics\""), std::string::npos);
    // The returned result has moved on to "failed" while its diagnostics still name building_plan,
    // so the two stage fields differ on purpose.
    EXPECT_EQ(out.result.Stage, "failed");
    EXPECT_EQ(out.result.Message, out.error->text());
    ASSERT_TRUE(out.result.Request);
    EXPECT_EQ(out.result.Request->Scenario, "nonsense");
}

// The lab's one volume GUID ends in 0e and this path asks for one ending in aa. Volume paths are
// not re-rooted, so both writes of the result fail. The error text then has the task's own error
// first, the failed result write next and the failed diagnostics write last, each on a new line.
TEST(WinPETask, UnwritableResultJoinsTheWriteErrorsToTheTaskError) {
    PlanningLab lab(recipe(true));
    ASSERT_NE(lab.machine(), nullptr);
    writeLabFile(
        "X:\\task.json",
        R"({"type": "operation", "version": 7, "resultPath": "\\\\?\\Volume{7a5c0000-0000-4000-8000-0000000000aa}\\r.json"})");
    WinPETaskOutcome out = Disk().RunWinPETask("X:\\task.json", nullptr);
    ASSERT_TRUE(out.error);
    const std::string text = out.error->text();
    // rfind with start position 0 can match only at the beginning, so this is a prefix check.
    EXPECT_EQ(text.rfind("unsupported WinPE task version 7 for operation\nwrite WinPE task result: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nwrite WinPE task diagnostics: "), std::string::npos) << text;
}

// The scenario "x" is as invalid as "nonsense" above, but the environment check comes before the
// plan is built, so the error is about WinPE and not about the scenario.
TEST(WinPETask, OutsideWinPETheStagesStopAtTheEnvironmentCheck) {
    PlanningLab lab(recipe(false));
    ASSERT_NE(lab.machine(), nullptr);
    writeLabFile("E:\\task.json", R"({"type": "operation", "version": 1, "request": {"scenario": "x"}})");
    std::vector<std::string> stages;
    WinPETaskOutcome out =
        Disk().RunWinPETask("E:\\task.json", [&](const models::WinPETaskProgress& p) { stages.push_back(p.Stage); });
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(ErrOperationRequiresWinPE));
    EXPECT_EQ(stages, (std::vector<std::string>{"loading_task", "validating_environment", "failed"}));
    ASSERT_TRUE(out.result.Diagnostics);
    EXPECT_EQ(out.result.Diagnostics->FailureStage, "validating_environment");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
