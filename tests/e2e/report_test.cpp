// The execution report of whole runs: exactly one POST per run, read back
// field by field from the lab's events.log, a failure report carrying the
// disk inventory as the lab stands after the failure, and a bearer token
// that appears in no file the run writes.
#include <gtest/gtest.h>

#include "internal/service/inventory/disk_inventory.h"
#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// Builds a small lab disk from a JSON recipe, runs a grow task on it and then judges the run from
// outside, by its exit code, its output, its result file and the https.post line in the event log.
// recipe() sets the two things that vary, the injected faults and the HTTP status the network
// answers with. onlyReport() unwraps the logged request down to the report, whose fields the tests
// then compare. The failure case needs the lab left as the run left it, because it takes the disk
// inventory again and looks for that text in the report.
constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000030c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000030d}";
constexpr const char* deviceId = "4C4C4544-0042-3510-8052-B4C04F565931";
constexpr const char* token = "rt-3c9d1f0e8b7a6c5d4e3f2a1b";
constexpr const char* remark =
    "\xE5\x9C\xA8 WinPE \xE4\xB8\xAD\xE6\x89\xA7\xE8\xA1\x8C"
    "\xE7\xA3\x81\xE7\x9B\x98\xE6\x93\x8D\xE4\xBD\x9C\xE8\xAE\xA1\xE5\x88\x92";

// C grows by 8 MiB taken from D, which moves right: a plan that writes the disk.
std::string recipe(std::string_view faults, int networkStatus = 204) {
    // The arguments must follow the order of the placeholders: device id, status, token, C, D,
    // faults. The faults go in as raw JSON, so a run without faults passes [] and not an empty
    // string.
    return format(R"({
  "machine": { "winpe": true, "deviceId": "%s", "network": { "status": %d },
               "environment": { "ORLIX_REPORT_TOKEN": "%s" } },
  "disks": [ { "size": "128MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e3", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "48MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ],
  "faults": %s })",
                  deviceId, networkStatus, token, guidC, guidD, faults);
}

// Turns a missing member or a non-text one into a marker string, so a comparison fails with a
// readable value and nothing empty is dereferenced.
std::string text(const JsonValue& v, std::string_view key) {
    auto m = v.member(key);
    if (!m) return "<absent>";
    auto t = m->asText(key);
    return t ? *t : "<not text>";
}

// The tests compare this list as a whole, so an extra, missing or reordered field fails them.
std::vector<std::string> keys(const JsonValue& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.members()) out.push_back(k);
    return out;
}

// The levels of one report: the log line, the request body held in it as text, and the value held
// in the body as text again. valueText keeps that last level unparsed for checks on the JSON text
// itself.
struct SentReport {
    JsonValue event;
    JsonValue body;
    JsonValue value;
    std::string valueText;
};

// The one report of the run; fails the test unless there is exactly one.
std::optional<SentReport> onlyReport(E2ELab& lab) {
    std::vector<std::string> lines;
    // Matches the raw line, so it relies on the log writing this member without blanks around the
    // colon.
    for (const std::string& line : lab.machine().events())
        if (line.find("\"event\":\"https.post\"") != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines.size(), 1u) << "one report per run";
    // The function returns a value, so gtest's ASSERT macros cannot be used here; each expectation
    // is followed by a return before the next step would read an empty result.
    if (lines.size() != 1) return std::nullopt;
    auto event = JsonValue::parse(lines[0]);
    EXPECT_TRUE(event);
    if (!event) return std::nullopt;
    EXPECT_EQ(text(*event, "method"), "POST");
    EXPECT_EQ(text(*event, "url"), "https://report.orlix.invalid/api/client/track");
    EXPECT_EQ(text(*event, "headers"),
              "Content-Type: application/json\nAccept: application/json\nAuthorization: Bearer ***");
    auto body = JsonValue::parse(text(*event, "body"));
    EXPECT_TRUE(body);
    if (!body) return std::nullopt;
    EXPECT_EQ(keys(*body), (std::vector<std::string>{"key", "value"}));
    const std::string valueText = text(*body, "value");
    auto value = JsonValue::parse(valueText);
    EXPECT_TRUE(value) << valueText;
    if (!value) return std::nullopt;
    return SentReport{*event, *body, *value, valueText};
}

// Every file under the lab folder but the lab's own settings file.
void expectTokenNowhere(E2ELab& lab, const RunOutcome& run) {
    EXPECT_EQ(run.output.find(token), std::string::npos) << run.output;
    size_t scanned = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(lab.dir())) {
        // The recipe hands the token to the lab as an environment setting, so the settings file
        // must be left out.
        if (!entry.is_regular_file() || entry.path().filename() == "lab.json") continue;
        ++scanned;
        EXPECT_EQ(readFileBytes(entry.path()).find(token), std::string::npos) << entry.path();
    }
    EXPECT_GT(scanned, 3u) << "result, journal, events.log and the output were scanned";
}

TEST(Report, SuccessfulRunPostsOneSuccessReport) {
    E2ELab lab(recipe("[]"));
    ASSERT_TRUE(lab.ok());
    // C grows from 16 to 24 MiB and D shrinks from 48 to 40 MiB.
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("track report failed"), std::string::npos) << run.output;
    auto sent = onlyReport(lab);
    ASSERT_TRUE(sent);
    EXPECT_EQ(text(sent->body, "key"), "WinPEExecutePlan_success");
    EXPECT_EQ(keys(sent->value), (std::vector<std::string>{"device_id", "remark", "status"}));
    EXPECT_EQ(text(sent->value, "device_id"), deviceId);
    EXPECT_EQ(text(sent->value, "remark"), remark);
    EXPECT_EQ(text(sent->value, "status"), "success");
    expectTokenNowhere(lab, run);
}

TEST(Report, FailedRunReportsTheDisksAfterTheFailure) {
    E2ELab lab(recipe(R"([ { "kind": "deviceWrite", "disk": 0, "afterWrites": 2 } ])"));
    ASSERT_TRUE(lab.ok());
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    ASSERT_EQ(run.exitCode, 1) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    auto sent = onlyReport(lab);
    ASSERT_TRUE(sent);
    EXPECT_EQ(text(sent->body, "key"), "WinPEExecutePlan_error");
    EXPECT_EQ(keys(sent->value), (std::vector<std::string>{"device_id", "disk_info", "error_msg", "remark", "status"}));
    EXPECT_EQ(text(sent->value, "device_id"), deviceId);
    EXPECT_EQ(text(sent->value, "remark"), remark);
    EXPECT_EQ(text(sent->value, "status"), "failed");
    EXPECT_EQ(text(sent->value, "error_msg"), result->Error);

    // The lab as it stands now is what the report saw after the failure.
    auto now = service::GetAllDisksWithPartitions();
    ASSERT_TRUE(now) << now.error().text();
    // The search text includes the neighbouring member names, so the inventory must match from its
    // first character to its last and sit in the value as plain JSON, not as a quoted string.
    EXPECT_NE(sent->valueText.find("\"disk_info\":" + toJson(*now) + ",\"error_msg\":"), std::string::npos)
        << sent->valueText;
    expectTokenNowhere(lab, run);
}

TEST(Report, FailedSendIsOneLineOnStandardOutput) {
    E2ELab lab(recipe("[]", 500));
    ASSERT_TRUE(lab.ok());
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    EXPECT_EQ(run.exitCode, 0) << "a failed report never fails the task";
    EXPECT_NE(run.output.find("track report failed (WinPEExecutePlan_success): http_500\n"), std::string::npos)
        << run.output;
    // The post answered with 500 is logged too, so a second attempt would make this fail.
    EXPECT_TRUE(onlyReport(lab));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
