// The orlix-lab command: create, show and verify as a person runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/lab/lab_fixture.h"
#include "tests/test_support.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

// Runs the orlix-lab program on one lab through its whole life: create it, show it as text and as
// JSON, verify it, then damage the image and verify again. The steps build on each other, so the
// damage has to come last. As with any child process, a death by signal is told apart from an exit
// code by the value -1.
class LabTool : public LabTest {
protected:
    void SetUp() override {
        tool_ = std::string(orlixBinaryDir()) + "/tools/lab/orlix-lab";
        if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "orlix-lab is not built";
    }
    ToolRun run(const std::string& args) { return runTool(tool_ + " " + args); }
    static int exitCode(const ToolRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }
    std::string tool_;
};

TEST_F(LabTool, CreateShowVerify) {
    std::string d = freshDir();
    ToolRun c = run(std::string(orlixTestData()) + "/lab/free_space.json " + d);
    EXPECT_EQ(exitCode(c), 2) << c.output;  // no command named like a file
    c = run("create " + std::string(orlixTestData()) + "/lab/free_space.json " + d);
    ASSERT_EQ(exitCode(c), 0) << c.output;

    ToolRun text = run("show " + d);
    ASSERT_EQ(exitCode(text), 0) << text.output;
    EXPECT_NE(text.output.find("unallocated (24 MiB)"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("volume C: NTFS \"Windows\""), std::string::npos) << text.output;

    ToolRun json = run("show " + d + " --json");
    ASSERT_EQ(exitCode(json), 0);
    auto j = nlohmann::json::parse(json.output);
    const auto& extents = j["disks"][0]["extents"];
    // Gaps count as extents, so index 2 is the free space before C: and index 3 is C: itself.
    ASSERT_EQ(extents.size(), 6u);  // gap, EFI, gap, C:, E:, tail
    EXPECT_EQ(extents[2]["kind"], "unallocated");
    EXPECT_EQ(extents[2]["size"], 24u * 1024 * 1024);
    EXPECT_EQ(extents[3]["volume"]["driveLetter"], "C");

    EXPECT_EQ(exitCode(run("verify " + d)), 0);
    // The backup header is the last sector, 524287; byte 60 lies in its disk GUID, which the
    // header CRC covers.
    corruptByte(d + "/disks/disk0.img", (256ull * 1024 * 1024 / 512 - 1) * 512 + 60);  // backup disk GUID
    ToolRun bad = run("verify " + d);
    EXPECT_EQ(exitCode(bad), 1);
    EXPECT_NE(bad.output.find("backup GPT: invalid GPT header CRC"), std::string::npos) << bad.output;
    EXPECT_EQ(exitCode(run("verify")), 2);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
