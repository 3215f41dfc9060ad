// orlix-lab task and the plan preview, as a newcomer uses them: every form of
// `task` writes a task that plans to what the words said, mistakes get a
// clear message, and the preview tells the same story as the plan record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/base/format.h"
#include "tests/lab/lab_fixture.h"
#include "tests/test_support.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

// Runs the orlix-lab program as a child process and checks what its task and plan commands print
// and exit with. labFrom builds a lab on disk, taskPlan turns a line of words into a task file and
// then into a JSON plan, and the tests compare that plan with the words or with the readable
// preview. The task file sits beside the lab folder under a fixed name, so a later call for the
// same lab replaces it. Several cases share one lab, which works only while task and plan leave
// the lab as it was.
constexpr uint64_t MiB = 1024 * 1024;

// C: with 32 MiB free on its right, then D:.
constexpr const char* kFreeRightRecipe = R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "256MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000ab01", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "32MiB", "content": "none" },
      { "type": "basic", "size": "64MiB", "volume": { "letter": "C", "usedBytes": "16MiB", "windows": true } },
      { "type": "basic", "gapBefore": "32MiB", "size": "64MiB", "volume": { "letter": "D", "usedBytes": "8MiB" } } ] } ] })";

// Each test gets its own fixture object, so the lab counter starts at 0 and the folders made
// through freshDir are removed after a pass and kept after a failure.
class LabTaskTool : public LabTest {
protected:
    // A skip raised here keeps the test body from running, so a build without the tool reports
    // skipped tests rather than failed ones.
    void SetUp() override {
        tool_ = std::string(orlixBinaryDir()) + "/tools/lab/orlix-lab";
        if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "orlix-lab is not built";
    }
    // A tool killed by a signal has no exit status and gives -1, which matches none of the
    // expected codes 0, 1 and 2.
    static int exitCode(const ToolRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }
    ToolRun run(const std::string& args) { return runTool(tool_ + " " + args); }

    // The counter gives each lab its own suffix (lab0, lab1), because freshDir deletes whatever
    // has the same name. The recipe is written next to the lab folder, inside the root that
    // freshDir has made. A failed create is recorded with EXPECT, as a function that returns a
    // value cannot use ASSERT.
    std::string labFrom(const std::string& recipeText) {
        const std::string dir = freshDir("lab" + std::to_string(labs_++));
        const std::string recipe = dir + ".recipe.json";
        // The temporary stream closes at the end of this statement, so the recipe is fully on disk
        // before the tool reads it.
        std::ofstream(recipe) << recipeText;
        EXPECT_EQ(exitCode(run("create " + recipe + " " + dir)), 0);
        return dir;
    }

    // Writes the task with `words` and plans it; the plan record as JSON.
    nlohmann::json taskPlan(const std::string& dir, const std::string& words) {
        // The preview test reads this same path after calling taskPlan, so the name has to stay
        // the same in both places.
        const std::string task = dir + ".task.json";
        ToolRun t = run("task " + dir + " " + words + " -o " + task);
        EXPECT_EQ(exitCode(t), 0) << words << ": " << t.output;
        ToolRun p = run("plan " + dir + " " + task + " --json");
        EXPECT_EQ(exitCode(p), 0) << words << ": " << p.output;
        // A refused plan has no record to parse; the null value lets the caller stop with its own
        // assertion.
        if (exitCode(p) != 0) return {};
        return nlohmann::json::parse(p.output);
    }

    // Keeps the plan's order, so comparing the result checks the sequence of steps and not just
    // which ones occur.
    static std::vector<std::string> stepTypes(const nlohmann::json& plan) {
        std::vector<std::string> out;
        for (const auto& s : plan["steps"]) out.push_back(s["type"]);
        return out;
    }

    std::string tool_;
    int labs_ = 0;
};

// A grow from D: first shrinks D:, then moves it right, then extends C:. With 16 MiB, D: gives up
// 16 MiB at its end, and the move brings that gap next to C:. The release case gives up 12 MiB in
// total and moves D: right by 8 MiB, leaving 4 MiB behind it. Partitions can be named by letter in
// either case or by number.
TEST_F(LabTaskTool, EveryFormPlansWhatItSays) {
    const std::string typical = labFrom(shippedRecipe("typical_windows"));
    const std::string freeLeft = labFrom(shippedRecipe("free_space"));
    const std::string freeRight = labFrom(kFreeRightRecipe);
    using Steps = std::vector<std::string>;
    struct Case {
        std::string dir, words, sourceKind;
        // Zero means the value is not compared, as for the release case, whose bytes are checked
        // per end after the loop.
        uint64_t actualBytes;
        Steps steps;
        std::string refusal;  // set: the planner refuses the task
    } cases[] = {
        {typical, "grow C: --from D: --size 16MiB", "partition", 16 * MiB,
         {"shrink_source_partition", "move_partition_right", "extend_target_partition"}, ""},
        {typical, "grow 3 --from 4 --size 8MiB", "partition", 8 * MiB,
         {"shrink_source_partition", "move_partition_right", "extend_target_partition"}, ""},
        {freeRight, "grow C: --from-free right", "unallocated", 32 * MiB, {"extend_target_partition"}, ""},
        {freeRight, "grow c --from-free right --size 16MiB", "unallocated", 16 * MiB, {"extend_target_partition"}, ""},
        {freeLeft, "grow C: --from-free left", "", 0, {}, "system target partition can only use right-side source space"},
        {typical, "grow C: --migrate D:", "partition_migration", 64 * MiB,
         {"migrate_source_partition_files", "delete_source_partition", "extend_target_partition"}, ""},
        {typical, "release D: --front 8MiB --back 4MiB", "partition_space_release", 0,
         {"shrink_source_partition", "move_partition_right"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // Writing the task still succeeds here; it is the planner that refuses, with exit code 1
        // and its reason in the output.
        if (!c.refusal.empty()) {
            const std::string task = c.dir + ".task.json";
            ASSERT_EQ(exitCode(run("task " + c.dir + " " + c.words + " -o " + task)), 0);
            ToolRun p = run("plan " + c.dir + " " + task);
            EXPECT_EQ(exitCode(p), 1);
            EXPECT_NE(p.output.find("refused: " + c.refusal), std::string::npos) << p.output;
            continue;
        }
        const nlohmann::json plan = taskPlan(c.dir, c.words);
        ASSERT_FALSE(plan.is_null());
        EXPECT_EQ(plan["sourceKind"], c.sourceKind);
        if (c.actualBytes != 0) {
            EXPECT_EQ(plan["actualBytes"], c.actualBytes);
        }
        EXPECT_EQ(stepTypes(plan), c.steps);
    }
    // Release: the bytes asked for at each end.
    const nlohmann::json release = taskPlan(typical, "release D: --front 8MiB --back 4MiB");
    EXPECT_EQ(release["releaseFrontBytes"], 8 * MiB);
    EXPECT_EQ(release["releaseBackBytes"], 4 * MiB);
}

TEST_F(LabTaskTool, MistakesAreExplained) {
    const std::string dir = labFrom(shippedRecipe("typical_windows"));
    struct Case {
        std::string words;
        int exit;
        std::string message;
    } cases[] = {
        {"grow Q: --from D: --size 1MiB", 1, "there is no drive Q: in the lab"},
        {"grow 9 --from D: --size 1MiB", 1, "there is no partition 9 on disk 0"},
        {"grow C: --from D: --size 12", 2, "\"12\" has no unit I know"},
        {"grow C: --from D: --size 2 parsecs", 2, "has no unit I know"},
        {"grow C: --from D: --size lots", 2, "is not a size"},
        {"grow C: --from D:", 1, "grow --from needs --size"},
        {"grow C: --from-free up", 2, "--from-free takes left or right"},
        // Only the 0.98 MiB before the first partition lies left of C:.
        {"grow C: --from-free left", 1, "there is no free space on the left of C:"},
        {"grow C: --from D: --migrate D: --size 1MiB", 2, "exactly one of --from, --from-free and --migrate"},
        {"shrink C: --size 1MiB", 2, "unknown scenario \"shrink\""},
        {"release D:", 1, "release needs --front SIZE, --back SIZE or both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ToolRun r = run("task " + dir + " " + c.words);
        EXPECT_EQ(exitCode(r), c.exit) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("\"request\""), std::string::npos) << "a task was written anyway";
    }
}

// The preview's numbers are the plan record's: every step's final place and
// size, and the layout after holds each partition where the plan leaves it.
TEST_F(LabTaskTool, PreviewTellsThePlanRecord) {
    const std::string typical = labFrom(shippedRecipe("typical_windows"));
    const std::pair<std::string, std::string> examples[] = {
        {typical, "grow C: --from D: --size 16MiB"},
        {labFrom(kFreeRightRecipe), "grow C: --from-free right --size 16MiB"},
        {typical, "grow C: --migrate D:"},
        {typical, "release D: --front 8MiB --back 4MiB"},
    };
    for (const auto& [dir, words] : examples) {
        SCOPED_TRACE(words);
        const nlohmann::json plan = taskPlan(dir, words);
        ASSERT_FALSE(plan.is_null());
        // Plans the file that taskPlan has just written, so the record and the preview come from
        // the same task.
        ToolRun preview = run("plan " + dir + " " + dir + ".task.json");
        ASSERT_EQ(exitCode(preview), 0) << preview.output;
        const std::string& text = preview.output;
        // This position splits the text: searches that start here cannot be satisfied by the
        // layout before or by the step list.
        const size_t after = text.find("Layout after (expected):");
        ASSERT_NE(after, std::string::npos) << text;
        ASSERT_NE(text.find("Layout before:"), std::string::npos) << text;
        for (const auto& s : plan["steps"]) {
            // The leading spaces and the dot keep numbers apart: "  1. " does not match inside "
            // 11. ".
            const std::string index = "  " + std::to_string(s.value("index", 0)) + ". ";
            const size_t line = text.find(index);
            ASSERT_NE(line, std::string::npos) << "step " << index << " missing:\n" << text;
            const std::string stepLine = text.substr(line, text.find('\n', line) - line);
            const std::string type = s.value("type", std::string());
            // File copying is checked by its wording alone. D: can be fixed here because it is the
            // source in the one migrate example.
            if (type == "migrate_source_partition_files") {
                EXPECT_NE(stepLine.find("copy the files of D:"), std::string::npos) << stepLine;
                continue;
            }
            const std::string finalOffset = std::to_string(s.value("expectedFinalOffset", uint64_t{0}));
            if (type != "delete_source_partition") {
                EXPECT_NE(stepLine.find("-> "), std::string::npos) << stepLine;
            }
            EXPECT_NE(stepLine.find(std::to_string(s.value("expectedOriginalOffset", uint64_t{0}))), std::string::npos)
                << stepLine;
            if (type == "delete_source_partition") {
                // A deleted partition has no final place to compare, so its GUID must be missing
                // from the second layout instead.
                EXPECT_EQ(text.find(s.value("partitionGuid", std::string()), after), std::string::npos)
                    << "a deleted partition is still in the layout after";
                continue;
            }
            EXPECT_NE(stepLine.find(finalOffset), std::string::npos) << stepLine;
        }
        // In the layout after, each partition's row holds the place and size
        // its last step leaves it at.
        std::map<std::string, nlohmann::json> lastStep;
        // Later steps overwrite earlier ones for the same GUID. When D: is shrunk and then moved,
        // the move's offset and size remain, which is where the partition ends up.
        for (const auto& s : plan["steps"])
            if (s.value("type", "") != "migrate_source_partition_files" && s.value("type", "") != "delete_source_partition")
                lastStep[s.value("partitionGuid", std::string())] = s;
        for (const auto& [guid, s] : lastStep) {
            const size_t row = text.find(guid, after);
            ASSERT_NE(row, std::string::npos) << guid;
            // The row is cut from its line start up to the GUID, so offset and size must be
            // printed to the left of the GUID to be found.
            const size_t rowStart = text.rfind('\n', row) + 1;
            const std::string rowText = text.substr(rowStart, row - rowStart);
            EXPECT_NE(rowText.find(std::to_string(s.value("expectedFinalOffset", uint64_t{0}))), std::string::npos)
                << rowText;
            EXPECT_NE(rowText.find(std::to_string(s.value("expectedFinalSize", uint64_t{0}))), std::string::npos)
                << rowText;
        }
        for (const auto& w : plan.value("warnings", nlohmann::json::array()))
            EXPECT_NE(text.find("  - " + w.get<std::string>()), std::string::npos) << text;
    }
}

// A move's preview says what follows the copy: the moved volume's boot
// sectors get its new first sector, and ReAgent.xml follows the recovery
// partition it names.
TEST_F(LabTaskTool, PreviewTellsWhatFollowsAMove) {
    constexpr uint64_t recoveryOffset = 21 * MiB;
    const std::string reAgent = format(
        "<?xml version='1.0' encoding='utf-8'?>\r\n<WindowsRE version=\"2.0\"><WinreLocation path=\"\\\\Recovery\\\\"
        "WindowsRE\" id=\"0\" offset=\"%d\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-00000000ab02}\"></WinreLocation>"
        "</WindowsRE>\r\n",
        recoveryOffset);
    const std::string dir = labFrom(format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000ab02", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true,
        "files": [ { "path": "Windows\\System32\\Recovery\\ReAgent.xml", "text": %s } ] } },
      { "type": "recovery", "size": "8MiB", "attributes": 9223372036854775809, "content": "ntfs",
        "volume": { "label": "Recovery" } } ] } ] })",
                                           nlohmann::json(reAgent).dump()));
    const nlohmann::json plan = taskPlan(dir, "grow C: --from-free right --size 16MiB");
    ASSERT_FALSE(plan.is_null());
    ToolRun preview = run("plan " + dir + " " + dir + ".task.json");
    ASSERT_EQ(exitCode(preview), 0) << preview.output;
    EXPECT_NE(preview.output.find(format("then records first sector %d (now %d) in its NTFS boot sectors",
                                         (recoveryOffset + 16 * MiB) / 512, recoveryOffset / 512)),
              std::string::npos)
        << preview.output;
    EXPECT_NE(preview.output.find(format("then WinRE: C:\\Windows\\System32\\Recovery\\ReAgent.xml: WinreLocation "
                                         "offset %d -> %d",
                                         recoveryOffset, recoveryOffset + 16 * MiB)),
              std::string::npos)
        << preview.output;
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
