// The machine around the program: WinPE registry keys and environment, the
// power tools as lab.json sets them, and HTTPS posts that are logged
// without their header values.
#include <gtest/gtest.h>

#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using namespace std::chrono_literals;
using platform::ProcessOutcome;

// Both power tools are set to go wrong, so tests that need one to work change that with editLab().
// C: holds a Windows, yet with "winpe" true the system drive is X:. The raw string hands the \" in
// the body to the JSON parser unchanged.
constexpr std::string_view kRecipe = R"({
  "machine": {"winpe": true, "powerTools": {"wpeutil.exe": "hang", "shutdown.exe": "fail"},
              "network": {"status": 201, "body": "{\"ok\":true}"}},
  "disks": [{"size": "48MiB", "partitions": [
    {"type": "basic", "size": "16MiB", "volume": {"letter": "C", "windows": true}}]}]
})";

// There is no shared SetUp: each test builds its own machine. editLab() changes lab.json while the
// machine runs, and the next call answers by the new settings. Successful power calls are
// collected in powerOffs, and logged() looks at the same actions from the side of the event log.
class System : public LabTest {
protected:
    platform::System& sys() { return platform::platform().system(); }
    // Searches the raw log lines and does not parse them, so a needle with several keys depends on
    // their order and on JSON written without spaces.
    bool logged(std::string_view needle) {
        for (const std::string& line : machine().events())
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }
};

TEST_F(System, WinPeMachine) {
    makeLab(kRecipe);
    EXPECT_TRUE(sys().registryKeyExists("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE"));
    // Key names match in any case.
    EXPECT_TRUE(sys().registryKeyExists("system\\currentcontrolset\\control\\minint"));
    EXPECT_FALSE(sys().registryKeyExists("SOFTWARE\\Orlix"));
    EXPECT_EQ(sys().environment("SystemDrive"), "X:");
    EXPECT_EQ(sys().environment("windir"), "X:\\Windows");
    // An unset variable gives no value, which differs from an empty text.
    EXPECT_EQ(sys().environment("NOT_SET"), std::nullopt);
    EXPECT_EQ(*sys().system32Folder(), "X:\\Windows\\System32");
    auto appData = sys().localAppDataFolder();
    ASSERT_TRUE(appData);
    EXPECT_EQ(platform::platform().files().stat(*appData)->kind, platform::FileKind::Directory);
    // The same folder as above but in lower case; this comparison is exact, so the spelling
    // counts.
    EXPECT_EQ(*sys().workingFolder(), "X:\\windows\\system32");
}

TEST_F(System, InstalledWindowsMachine) {
    makeLab(R"({"machine": {"winpe": false},
        "disks": [{"size": "48MiB", "partitions": [
          {"type": "basic", "size": "16MiB", "volume": {"letter": "D", "windows": true}}]}]})");
    EXPECT_FALSE(sys().registryKeyExists("SYSTEM\\CurrentControlSet\\Control\\MiniNT"));
    // The system drive follows the volume marked "windows", here D: and not a fixed C:.
    EXPECT_EQ(sys().environment("SystemDrive"), "D:");
    // WQL compares the drive letter as a character code: 68 is 'D'.
    auto rows = platform::platform().wmi().query("ROOT\\Microsoft\\Windows\\Storage",
                                                 "SELECT IsBoot FROM MSFT_Partition WHERE DriveLetter = 68");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE(std::get<bool>((*rows)[0].find("IsBoot")->payload));
    EXPECT_TRUE(platform::platform().files().stat("D:\\Windows\\System32\\shutdown.exe"));
}

TEST_F(System, PowerToolsBehaveAsConfigured) {
    makeLab(kRecipe);
    // A hanging tool is no error of the call: it returns a result whose outcome is TimedOut once
    // the 1000 ms are over.
    auto hang = sys().runProgram("X:\\Windows\\System32\\wpeutil.exe", {"reboot"}, 1000ms);
    ASSERT_TRUE(hang);
    EXPECT_EQ(hang->outcome, ProcessOutcome::TimedOut);
    auto failed = sys().runProgram("X:\\Windows\\System32\\shutdown.exe", {"/r", "/t", "0", "/f"}, 1000ms);
    ASSERT_TRUE(failed);
    // The tool did run to its end; its failure shows in the exit code alone.
    EXPECT_EQ(failed->outcome, ProcessOutcome::Exited);
    EXPECT_EQ(failed->exitCode, 1u);
    // Neither the hanging nor the failing tool may count as a power-off.
    EXPECT_TRUE(powerOffs.empty());

    editLab([](nlohmann::json& j) { j["machine"]["powerTools"]["shutdown.exe"] = "succeed"; });
    auto ok = sys().runProgram("X:\\Windows\\System32\\shutdown.exe", {"/s", "/t", "0", "/f"}, 1000ms);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->exitCode, 0u);
    // Exactly one entry, made of the program's name without its folder and the arguments joined by
    // spaces.
    EXPECT_EQ(powerOffs, (std::vector<std::string>{"shutdown.exe /s /t 0 /f"}));
    EXPECT_TRUE(logged("\"event\":\"power\",\"what\":\"shutdown.exe /s /t 0 /f\""));

    // A program that does not exist fails the call itself, unlike one that starts and exits with
    // 1.
    auto missing = sys().runProgram("X:\\Windows\\System32\\nothing.exe", {}, 1000ms);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "CreateProcess X:\\Windows\\System32\\nothing.exe: The system cannot find the file specified. (2)");
}

TEST_F(System, MissingToolAndExitWindows) {
    makeLab(R"({"machine": {"powerTools": {"wpeutil.exe": "missing"}, "exitWindows": "fail"},
        "disks": [{"size": "48MiB"}]})");
    // A tool set to "missing" is also gone from the file system, so looking for it before starting
    // it gives the same answer.
    EXPECT_TRUE(
        platform::platform().files().stat("X:\\Windows\\System32\\wpeutil.exe").error().is(platform::errNotExist()));
    auto st = sys().exitWindows(18, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "ExitWindowsEx: A required privilege is not held by the client. (1314)");
    // A refused call leaves no trace in powerOffs; after the edit below, the successful one is its
    // only entry.
    EXPECT_TRUE(powerOffs.empty());
    editLab([](nlohmann::json& j) { j["machine"]["exitWindows"] = "succeed"; });
    ASSERT_TRUE(sys().exitWindows(24, 0));
    EXPECT_EQ(powerOffs, (std::vector<std::string>{"ExitWindowsEx 24"}));
}

// The answer's status and body come from lab.json, and the log must show the request without the
// token.
TEST_F(System, HttpsPostIsAnsweredAndLoggedWithoutSecrets) {
    makeLab(kRecipe);
    auto& net = platform::platform().network();
    auto r = net.httpsPost("report.example", "/api/client/track",
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer s3cr3t-token"}},
                           R"({"event":"x"})", 8000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_TRUE(logged(R"("method":"POST","url":"https://report.example/api/client/track")"));
    // A harmless header is logged whole, while Authorization keeps its scheme and has the rest
    // replaced by ***.
    EXPECT_TRUE(logged(R"("headers":"Content-Type: application/json\nAuthorization: Bearer ***")"));
    // Checks each event of the run, as the token could also slip into a line other than the
    // request's.
    for (const std::string& line : machine().events()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // The status and body stay configured, but a set error wins over them and the call fails.
    editLab([](nlohmann::json& j) { j["machine"]["network"]["error"] = "The operation timed out"; });
    auto down = net.httpsPost("report.example", "/api/client/track", {}, "{}", 8000ms);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().text(), "WinHttpSendRequest report.example: The operation timed out");
}

// One program per lab: a second lock is refused while the first is held,
// even from the same process (a second open of the lock file), and the lab
// is free again once the holder lets go.
TEST_F(System, OneInstanceLockPerLab) {
    makeLab(kRecipe);
    auto first = sys().lockSingleInstance();
    ASSERT_TRUE(first) << first.error().text();
    auto second = sys().lockSingleInstance();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(platform::errAnotherInstance())) << second.error().text();
    first->reset();
    auto third = sys().lockSingleInstance();
    EXPECT_TRUE(third) << third.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
