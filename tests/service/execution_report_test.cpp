// The execution report: its payload, the request body with the payload
// encoded twice, and one send on a lab whose network answers as lab.json
// says, read back from events.log.
#include "internal/service/report/execution_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/platform/lab/lab.h"
#include "internal/service/report/device_identity.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using testing::PlanningLab;

// machineExtra lands directly after "winpe": true inside the machine object, so it must be empty
// or begin with a comma.
std::string recipe(std::string_view machineExtra) {
    return format(R"({
  "machine": { "winpe": true %s },
  "disks": [ { "size": "64MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000aa",
    "partitions": [ { "type": "basic", "size": "32MiB", "guid": "{aaaa0000-0000-4000-8000-000000000001}",
                      "volume": { "letter": "D", "usedBytes": "1MiB" } } ] } ] })",
                  machineExtra);
}

// Keys of a JSON object in document order.
std::vector<std::string> keysOf(const JsonValue& v) {
    // The order is kept on purpose: the tests compare it with a fixed list, so a reordered payload
    // fails as well as a missing key.
    std::vector<std::string> out;
    for (const auto& [k, _] : v.members()) out.push_back(k);
    return out;
}

// The two markers keep a missing key and a value of the wrong type apart from an empty string, and
// show up readably in a failed comparison.
std::string textOf(const JsonValue& v, std::string_view key) {
    auto m = v.member(key);
    if (!m) return "<absent>";
    auto t = m->asText(key);
    return t ? *t : "<not text>";
}

// The "https.post" events of the lab, parsed.
std::vector<JsonValue> posts(lab::LabMachine& machine) {
    // The text search skips other events before any parsing. A matching line that doesn't parse
    // fails the test but is left out of the list, so callers can use each entry without checking
    // it.
    std::vector<JsonValue> out;
    for (const std::string& line : machine.events()) {
        if (line.find("\"event\":\"https.post\"") == std::string::npos) continue;
        auto v = JsonValue::parse(line);
        EXPECT_TRUE(v) << line;
        if (v) out.push_back(*v);
    }
    return out;
}

// Sends one report on the bound lab and gives what it wrote to stdout.
std::string sendAndWait(std::string_view key, std::string valueJSON) {
    ::testing::internal::CaptureStdout();
    // The wait has to come before the captured output is read, or a report still under way could
    // print its failure line too late to be seen.
    Track().Report(key, std::move(valueJSON));
    waitForTrackReports();
    return ::testing::internal::GetCapturedStdout();
}

// Success carries three keys. Failure adds the error text and a disk snapshot. If the snapshot
// itself fails, disk_info stays as null and disk_info_error gives the reason, so the original
// error is still reported.
TEST(ExecutionReportPayload, SuccessAndFailureShapes) {
    AllDisksResponse snapshot;
    snapshot.Disks.emplace_back().Disk.Number = 0;
    // Wrapped with %w, so the payload must show both levels of the error. The characters <, > and
    // & are there for the escaping check below.
    const Error taskErr = errorf("execute plan: %w", Error::make("move failed <at> chunk & 3"));
    struct Case {
        const char* name;
        const Error* err;
        bool snapshotFails;
        std::vector<std::string> keys;
        std::string diskInfo;  // "null", "object" or "" when absent
    };
    const std::vector<Case> cases = {
        {"success", nullptr, false, {"device_id", "remark", "status"}, ""},
        {"failure", &taskErr, false, {"device_id", "disk_info", "error_msg", "remark", "status"}, "object"},
        {"failure, snapshot fails",
         &taskErr,
         true,
         {"device_id", "disk_info", "disk_info_error", "error_msg", "remark", "status"},
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the hook, which captures it by reference. Locals are destroyed in
        // reverse order, so the counter outlives the hook in each round.
        int snapshots = 0;
        TrackDiskInfoOverride hook([&]() -> Result<AllDisksResponse> {
            ++snapshots;
            if (c.snapshotFails) return fail(Error::make("query all disks: provider gone"));
            return snapshot;
        });
        const std::string text = encodeTrackValue(OperationTrackValue("dev-1", winPEExecutePlanRemark, c.err));
        auto doc = JsonValue::parse(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_EQ(keysOf(*doc), c.keys) << text;
        EXPECT_EQ(textOf(*doc, "device_id"), "dev-1");
        EXPECT_EQ(textOf(*doc, "remark"),
                  "\xE5\x9C\xA8 WinPE \xE4\xB8\xAD\xE6\x89\xA7\xE8\xA1\x8C"
                  "\xE7\xA3\x81\xE7\x9B\x98\xE6\x93\x8D\xE4\xBD\x9C\xE8\xAE\xA1\xE5\x88\x92");
        EXPECT_EQ(snapshots, c.err ? 1 : 0) << "the snapshot is taken for failures only";
        if (!c.err) {
            EXPECT_EQ(textOf(*doc, "status"), "success");
            continue;
        }
        EXPECT_EQ(textOf(*doc, "status"), "failed");
        EXPECT_EQ(textOf(*doc, "error_msg"), "execute plan: move failed <at> chunk & 3");
        // Checked on the raw text, because parsing turns the escapes back into plain characters
        // and would hide the difference.
        EXPECT_NE(text.find("\\u003cat\\u003e chunk \\u0026 3"), std::string::npos) << "HTML-safe escaping";
        auto info = doc->member("disk_info");
        ASSERT_TRUE(info);
        if (c.diskInfo == "null") {
            EXPECT_TRUE(info->isNull());
            EXPECT_EQ(textOf(*doc, "disk_info_error"), "query all disks: provider gone");
        } else {
            ASSERT_EQ(info->type(), JsonValue::Type::Object);
            EXPECT_EQ(info->member("disks")->elements().size(), 1u);
        }
    }
}

// The payload is encoded once as an object and again as a string inside the body. Parsing the body
// undoes one layer and must give back value exactly, and parsing that text undoes the other.
TEST(ExecutionReportPayload, BodyCarriesThePayloadEncodedTwice) {
    const std::string value = encodeTrackValue(OperationTrackValue("dev-2", winPEExecutePlanRemark, nullptr));
    const std::string body = trackRequestBody(winPEExecutePlanSuccessKey, value);
    auto doc = JsonValue::parse(body);
    ASSERT_TRUE(doc) << body;
    EXPECT_EQ(keysOf(*doc), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(textOf(*doc, "key"), "WinPEExecutePlan_success");
    ASSERT_EQ(doc->member("value")->type(), JsonValue::Type::Text) << "the payload travels as a string";
    EXPECT_EQ(textOf(*doc, "value"), value);
    EXPECT_TRUE(JsonValue::parse(textOf(*doc, "value")));

    // A blank value is left out; an absent map encodes to nothing.
    EXPECT_EQ(trackRequestBody("k", "  \n"), R"({"key":"k"})");
    // An absent map becomes an empty text, which trackRequestBody then treats like any blank value
    // and leaves out.
    EXPECT_EQ(encodeTrackValue(std::nullopt), "");
    EXPECT_EQ(trackRequestBody("k", " {} "), R"({"key":"k","value":" {} "})") << "sent untrimmed";
}

// A null error picks the success key and any other the error key. The snapshot is overridden
// because the failure report asks for one, and this test sets up no lab.
TEST(ExecutionReportPayload, RunnerHookPicksTheKey) {
    struct Recorder : winPETrackReporter {
        std::vector<std::string> keys;
        void ReportMap(std::string_view key, const std::optional<TrackValueMap>& value) override {
            // Stored as a string of its own, since a view need not stay valid after the call
            // returns.
            keys.emplace_back(key);
            EXPECT_TRUE(value);
        }
    } recorder;
    TrackDiskInfoOverride hook([]() -> Result<AllDisksResponse> { return AllDisksResponse{}; });
    const Error err = Error::make("boom");
    reportWinPEExecutePlan(&recorder, "d", nullptr);
    reportWinPEExecutePlan(&recorder, "d", &err);
    reportWinPEExecutePlan(nullptr, "d", &err);  // no reporter: nothing happens
    EXPECT_EQ(recorder.keys, (std::vector<std::string>{"WinPEExecutePlan_success", "WinPEExecutePlan_error"}));
}

TEST(ExecutionReportSend, OutcomeFollowsTheStatus) {
    struct Case {
        const char* network;
        std::string stdoutLine;
    };
    // A 2xx status prints nothing, other statuses print http_ and the number, and a transport
    // error prints its own text. The last network row uses the delimiter x because its text
    // contains a closing parenthesis followed by a quote, which would end a plain raw string
    // early.
    const std::vector<Case> cases = {
        {R"("network": { "status": 204 })", ""},
        {R"("network": { "status": 200, "body": "{}" })", ""},
        {R"("network": { "status": 404 })", "track report failed (WinPEExecutePlan_success): http_404\n"},
        {R"("network": { "status": 500 })", "track report failed (WinPEExecutePlan_success): http_500\n"},
        {R"x("network": { "error": "The operation timed out. (12002)" })x",
         "track report failed (WinPEExecutePlan_success): WinHttpSendRequest report.orlix.invalid: The operation "
         "timed out. (12002)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network);
        PlanningLab lab(recipe(std::string(",") + c.network));
        ASSERT_NE(lab.machine(), nullptr);
        // The key is passed with spaces around it. Both the printed line and the request body must
        // show it trimmed.
        EXPECT_EQ(sendAndWait("  WinPEExecutePlan_success ", R"({"status":"success"})"), c.stdoutLine);
        auto sent = posts(*lab.machine());
        // This holds for the 500 and timeout rows too: a failed report is not sent again.
        ASSERT_EQ(sent.size(), 1u) << "exactly one attempt";
        EXPECT_EQ(textOf(sent[0], "method"), "POST");
        EXPECT_EQ(textOf(sent[0], "url"), "https://report.orlix.invalid/api/client/track");
        // The inner quotes carry backslashes because the payload is a string within the body, as
        // in the twice encoded test above.
        EXPECT_EQ(textOf(sent[0], "body"), R"({"key":"WinPEExecutePlan_success","value":"{\"status\":\"success\"}"})");
        // If the number can't be read, value_or gives 0, which differs from 8000 and fails the
        // check.
        EXPECT_EQ(sent[0].member("timeoutMs")->asSigned("timeoutMs", "int64", 0, INT64_MAX).value_or(0), 8000);
    }
}

// A key of nothing but white space counts as no key: no request goes out and nothing is printed.
TEST(ExecutionReportSend, BlankKeySendsNothing) {
    PlanningLab lab(recipe(""));
    ASSERT_NE(lab.machine(), nullptr);
    EXPECT_EQ(sendAndWait(" \t ", "{}"), "");
    EXPECT_TRUE(posts(*lab.machine()).empty());
}

// Settings come from the machine's environment. A blank token counts as none, so no Authorization
// header is sent. A host setting replaces host and port but keeps the path.
TEST(ExecutionReportSend, HeadersAndSettings) {
    constexpr const char* token = "tok-9f8e7d6c5b4a";
    struct Case {
        const char* name;
        std::string environment;
        std::string headers;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"no token", "", "Content-Type: application/json\nAccept: application/json",
         "https://report.orlix.invalid/api/client/track"},
        {"blank token", R"(, "environment": { "ORLIX_REPORT_TOKEN": "  " })",
         "Content-Type: application/json\nAccept: application/json", "https://report.orlix.invalid/api/client/track"},
        {"token and host",
         format(R"(, "environment": { "ORLIX_REPORT_TOKEN": " %s ", "ORLIX_REPORT_HOST": "track.example.test:8443" })",
                token),
         "Content-Type: application/json\nAccept: application/json\nAuthorization: Bearer ***",
         "https://track.example.test:8443/api/client/track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLab lab(recipe(c.environment));
        ASSERT_NE(lab.machine(), nullptr);
        EXPECT_EQ(sendAndWait("k", "{}"), "");
        auto sent = posts(*lab.machine());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(textOf(sent[0], "headers"), c.headers);
        EXPECT_EQ(textOf(sent[0], "url"), c.url);
        // Goes through all events of the lab, not just the posts, so the token may not turn up in
        // any other record either. The header check above expects it masked.
        for (const std::string& line : lab.machine()->events()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

// Spaces around the id are removed but its letter case is kept. An id made of one repeated digit,
// 0 or F, identifies no machine and gives an empty result, as does an empty id.
TEST(DeviceIdentity, FromTheMachineProductRow) {
    struct Case {
        const char* deviceId;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"4C4C4544-0042-3510-8052-B4C04F565931", "4C4C4544-0042-3510-8052-B4C04F565931"},
        {" 4c4c4544-0042-3510-8052-b4c04f565931 ", "4c4c4544-0042-3510-8052-b4c04f565931"},
        {"00000000-0000-0000-0000-000000000000", ""},
        {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        // The pattern has no quotes around the id, so %q has to supply them to keep the recipe
        // valid JSON.
        PlanningLab lab(recipe(format(R"(, "deviceId": %q)", c.deviceId)));
        ASSERT_NE(lab.machine(), nullptr);
        EXPECT_EQ(QueryDeviceIdentifier(), c.want);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
