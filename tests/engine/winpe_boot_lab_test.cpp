// WinPE detection and the Windows partition on lab machines: inside WinPE
// the installed Windows is found offline by its registry hive.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/engine/v1/winpe_boot.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

// Builds a recipe with two 64 MiB disks. Disk 0 holds an EFI partition without a volume and then
// D: with Windows on it; disk 1 holds one partition whose volume is secondVolume. That argument is
// pasted in as raw JSON, so it must be a complete object. winpe is printed as a bare true or
// false.
std::string windowsRecipe(bool winpe, std::string_view secondVolume) {
    return format(R"({"machine": {"winpe": %v}, "disks": [
      {"size": "64MiB", "partitions": [
        {"type": "efi", "size": "8MiB", "content": "none"},
        {"type": "basic", "size": "24MiB", "volume": {"letter": "D", "windows": true}}]},
      {"size": "64MiB", "partitions": [
        {"type": "basic", "size": "16MiB", "volume": %s}]}]})",
                  winpe, secondVolume);
}

class WinPEBoot : public test::LabTest {};

TEST_F(WinPEBoot, OfflineWindowsFoundByItsHive) {
    makeLab(windowsRecipe(true, R"({"letter": "E"})"));
    EXPECT_TRUE(IsRunningInWinPE().value());
    auto boot = QueryBootPartition();
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->DriveLetterText, "D");
    EXPECT_EQ(boot->DiskNumber, 0u);
    // The EFI partition comes first on the disk and takes number 1, so D: is number 2.
    EXPECT_EQ(boot->PartitionNumber, 2u);
}

// D: and E: both hold a Windows here. The query reports an error that lists both letters instead
// of picking the first match.
TEST_F(WinPEBoot, TwoInstalledWindowsAreRefused) {
    makeLab(windowsRecipe(true, R"({"letter": "E", "windows": true})"));
    EXPECT_EQ(QueryBootPartition().error().text(),
              "query offline Windows partition from WinPE failed: multiple offline Windows partitions found: D:, E:");
}

// If the mere existence of the path counted, E: would be a second candidate and the query would
// fail as in the test above. Getting D: back shows that the entry must be a file.
TEST_F(WinPEBoot, AFolderNamedLikeTheHiveDoesNotCount) {
    makeLab(windowsRecipe(true,
                          R"({"letter": "E", "files": [{"path": "Windows\\System32\\Config\\SYSTEM", "dir": true}]})"));
    auto boot = QueryBootPartition();
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->DriveLetterText, "D");
}

// The only Windows in this lab has no letter, so the result is "not found" and not a partition
// with an empty letter.
TEST_F(WinPEBoot, WindowsWithoutADriveLetterIsNeverChosen) {
    makeLab(R"({"machine": {"winpe": true}, "disks": [{"size": "64MiB", "partitions": [
        {"type": "basic", "size": "24MiB", "volume": {"windows": true}}]}]})");
    EXPECT_EQ(QueryBootPartition().error().text(),
              "query offline Windows partition from WinPE failed: offline Windows partition not found");
}

// The same two-Windows layout that is refused inside WinPE gives D: here, because a running system
// is resolved by its boot partition and not by counting installations.
TEST_F(WinPEBoot, RunningWindowsUsesTheBootPartition) {
    makeLab(windowsRecipe(false, R"({"letter": "E", "windows": true})"));
    EXPECT_FALSE(IsRunningInWinPE().value());
    auto boot = QueryBootPartition();
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->DriveLetterText, "D");
    EXPECT_EQ(boot->IsBoot, true);
}

TEST_F(WinPEBoot, WithoutABootFlagTheSystemDriveDecides) {
    makeLab(windowsRecipe(false, R"({"letter": "E"})"));
    // Emptying the partitions list leaves no boot flag to find, and a null systemDrive moves the
    // choice on to windowsDirectory. Its lower-case "e:" must still come out as "E".
    editLab([](nlohmann::json& j) {
        j["partitions"] = nlohmann::json::array();
        j["machine"]["operatingSystem"] = {{"systemDrive", nullptr}, {"windowsDirectory", "e:\\Windows"}};
    });
    auto boot = QueryBootPartition();
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->DriveLetterText, "E");

    editLab([](nlohmann::json& j) { j["machine"]["operatingSystem"] = nlohmann::json::object(); });
    EXPECT_EQ(QueryBootPartition().error().text(), "fallback solution: Both values are empty");
    // "?" holds no letter, so the message shows the zero byte that stands for none.
    editLab([](nlohmann::json& j) { j["machine"]["operatingSystem"] = {{"systemDrive", "?"}}; });
    EXPECT_EQ(QueryBootPartition().error().text(), "invalid drive letter: '\\x00'");
    // Q: is a well-formed letter that no volume has. The message prints it as its character code:
    // 'Q' is 81.
    editLab([](nlohmann::json& j) { j["machine"]["operatingSystem"] = {{"systemDrive", "Q:"}}; });
    EXPECT_EQ(QueryBootPartition().error().text(), "partition not found by drive letter: 81");
}

// The edits add up: each step starts from the lab the step before it left, so their order matters.
TEST_F(WinPEBoot, DetectionOnLabMachines) {
    makeLab(windowsRecipe(false, R"({"letter": "E"})"));
    // A system drive set to X: by hand does not outvote the operating-system row.
    editLab([](nlohmann::json& j) { j["machine"]["environment"]["SystemDrive"] = "X:"; });
    EXPECT_FALSE(IsRunningInWinPE().value());
    // Without registry keys and without the row, WINDIR on X: says WinPE.
    editLab([](nlohmann::json& j) {
        j["machine"]["operatingSystem"] = nullptr;
        j["machine"]["environment"]["WINDIR"] = "x:\\windows";
    });
    EXPECT_TRUE(IsRunningInWinPE().value());
    // The MiniNT key alone is enough, whatever the rest says.
    editLab([](nlohmann::json& j) {
        // Clearing the environment removes the WINDIR of the step before, which would otherwise
        // give the same answer and hide whether the key was seen. It is also why WinDir reads
        // empty at the end.
        j["machine"]["environment"] = nlohmann::json::object();
        j["machine"]["registryKeys"] = {"SYSTEM\\CurrentControlSet\\Control\\MiniNT"};
    });
    EXPECT_TRUE(IsRunningInWinPE().value());
    const auto env = defaultWinPEEnvironment();
    EXPECT_EQ(env.WinDir, "");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
