// ReAgent.xml on a lab's installed Windows made to follow a moved partition:
// found on the offline Windows, replaced whole with its attributes kept, and
// left as it was whenever something stops the update.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/engine/v1/winre_update.h"
#include "internal/platform/platform.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* kDisk = "{5c1d3e6f-0a2b-4c3d-8e9f-0000000000a1}";
constexpr const char* kPath = "C:\\Windows\\System32\\Recovery\\ReAgent.xml";
constexpr uint64_t kOld = 25165824;
constexpr uint64_t kNew = 26214400;

std::string reagentText(uint64_t offset) {
    return format(
        "\xef\xbb\xbf<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
        "  <WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"%d\" guid=\"%s\"></WinreLocation>\r\n"
        "</WindowsRE>\r\n",
        offset, kDisk);
}

// C: holds Windows and a hidden, system, read-only ReAgent.xml; `more`
// adds partitions after it.
std::string recipe(std::string_view cFiles, std::string_view more = "") {
    return format(R"({"machine": {"winpe": true}, "disks": [
      {"size": "40MiB", "guid": "%s", "partitions": [
        {"type": "efi", "size": "4MiB", "content": "none"},
        {"type": "basic", "size": "16MiB", "volume": {"letter": "C", "usedBytes": "1MiB", "windows": true,
          "files": [%s]}}%s]}]})",
                  kDisk, cFiles, more);
}

std::string reagentFile(std::string_view text, uint32_t attributes = 7) {
    nlohmann::json f = {
        {"path", "Windows\\System32\\Recovery\\ReAgent.xml"}, {"text", text}, {"attributes", attributes}};
    return f.dump();
}

class WinreUpdate : public test::LabTest {
protected:
    std::string read(std::string_view path = kPath) {
        auto bytes = platform::platform().files().readFile(path);
        return bytes ? *bytes : "(" + bytes.error().text() + ")";
    }
    bool exists(std::string_view path) { return bool(platform::platform().files().stat(path)); }
    uint32_t attributes() { return platform::platform().files().stat(kPath).value().attributes; }
    size_t events(std::string_view what) {
        size_t n = 0;
        for (const std::string& line : machine().events()) n += line.find(what) != std::string::npos;
        return n;
    }
};

TEST_F(WinreUpdate, RewritesTheFileDurablyAndKeepsItsAttributes) {
    makeLab(recipe(reagentFile(reagentText(kOld))));
    const size_t flushesBefore = events("\"event\":\"volume.flush\"");
    auto done = UpdateWinreLocationAfterMove(kDisk, kOld, kNew);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, format("%s: WinreLocation offset %d -> %d", kPath, kOld, kNew));
    EXPECT_EQ(read(), reagentText(kNew));
    EXPECT_EQ(attributes(), platform::attr::ReadOnly | platform::attr::Hidden | platform::attr::System);
    EXPECT_FALSE(exists(std::string(kPath) + ".orlix.tmp"));
    EXPECT_EQ(events("\"event\":\"volume.flush\""), flushesBefore + 1);

    // A second run finds the file naming the new place and writes nothing.
    const size_t renames = events("\"event\":\"file.rename\"");
    done = UpdateWinreLocationAfterMove(kDisk, kOld, kNew);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, format("%s already names the partition at its new offset %d on disk {%s}", kPath, kNew,
                            "5c1d3e6f-0a2b-4c3d-8e9f-0000000000a1"));
    EXPECT_EQ(events("\"event\":\"file.rename\""), renames);
    EXPECT_EQ(read(), reagentText(kNew));
}

TEST_F(WinreUpdate, NothingToDoIsSaid) {
    const struct {
        const char* name;
        std::string recipe;
        std::string want;
    } cases[] = {
        {"no installed Windows",
         R"({"machine": {"winpe": true}, "disks": [{"size": "40MiB", "partitions": [
            {"type": "basic", "size": "16MiB", "volume": {"letter": "D"}}]}]})",
         "no installed Windows found: no ReAgent.xml to update"},
        {"no ReAgent.xml", recipe(""), format("%s does not exist: nothing to update", kPath)},
        {"another partition named", recipe(reagentFile(reagentText(kOld + 4 * 1048576))),
         format("%s names no partition at offset %d on disk {5c1d3e6f-0a2b-4c3d-8e9f-0000000000a1}", kPath, kOld)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeLab(c.recipe);
        auto done = UpdateWinreLocationAfterMove(kDisk, kOld, kNew);
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_EQ(*done, c.want);
        EXPECT_EQ(events("\"event\":\"file.create\""), 0u);
    }
}

TEST_F(WinreUpdate, AFailureLeavesTheFileAsItWas) {
    const std::string broken = reagentText(kOld).substr(0, 120);
    const struct {
        const char* name;
        std::string recipe;
        nlohmann::json fault;
        std::string want;  // the start of the error
    } cases[] = {
        {"a file that is not well-formed", recipe(reagentFile(broken)), nullptr,
         format("%s is not well-formed XML (", kPath)},
        {"the new file cannot be written",
         recipe(reagentFile(reagentText(kOld))),
         {{"kind", "fileWrite"}, {"path", "ReAgent.xml.orlix.tmp"}},
         "write ReAgent.xml: WriteFile"},
        {"two installed Windows",
         recipe(reagentFile(reagentText(kOld)),
                R"(, {"type": "basic", "size": "8MiB", "volume": {"letter": "E", "windows": true}})"),
         nullptr,
         "find the Windows partition: query offline Windows partition from WinPE failed: multiple offline Windows "
         "partitions found: C:, E:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeLab(c.recipe);
        if (!c.fault.is_null()) addFault(c.fault);
        const std::string before = read();
        auto done = UpdateWinreLocationAfterMove(kDisk, kOld, kNew);
        ASSERT_FALSE(done) << *done;
        EXPECT_TRUE(done.error().text().starts_with(c.want)) << done.error().text();
        EXPECT_EQ(read(), before);
        EXPECT_FALSE(exists(std::string(kPath) + ".orlix.tmp"));
    }
}

// The rename is in place but may not last: the error says what was done.
TEST_F(WinreUpdate, AVolumeThatCannotBeFlushedIsReported) {
    makeLab(recipe(reagentFile(reagentText(kOld), 0x20)));
    addFault({{"kind", "volumeFlush"}, {"volume", "C"}});
    auto done = UpdateWinreLocationAfterMove(kDisk, kOld, kNew);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().starts_with(
        format("%s: WinreLocation offset %d -> %d, but its volume could not be flushed: ", kPath, kOld, kNew)))
        << done.error().text();
    EXPECT_EQ(read(), reagentText(kNew));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
