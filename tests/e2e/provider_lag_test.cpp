// A storage provider that lags behind the disk or stops answering, as a real
// one may: after a move's commit it can keep answering the old layout for a
// while, and a failing disk can stall a query or a method for good. The task
// must wait for the provider to catch up, and must end with an error instead
// of hanging.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000030c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000030d}";

// C grows by 8 MiB from D: D shrinks, moves right, C extends.
std::string recipe(std::string_view machine, std::string_view faults) {
    return format(R"({
  "machine": { "winpe": true %s },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e3", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "32MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ],
  "faults": %s })",
                  machine, guidC, guidD, faults);
}

TEST(ProviderLag, AMoveWaitsForTheProviderToSeeItsCommit) {
    E2ELab lab(recipe("", R"([{ "kind": "staleLayout", "disk": 0, "queries": 6 }])"));
    ASSERT_TRUE(lab.ok());
    const LivePartition before = lab.partition(guidD);
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    EXPECT_EQ(lab.partition(guidD).offset, before.offset + 8 * MiB);
    EXPECT_EQ(lab.partition(guidC).size, 24 * MiB);
    EXPECT_GT(lab.countEvents("provider.cacheUpdate"), 0u) << "the provider was asked to catch up";
    auto verified = lab::verifyLab(lab.dir().string());
    EXPECT_TRUE(verified) << verified.error().text();
}

// Adds a fault to the lab after the task was written from its live layout
// (the test's own queries must not stall).
void addFault(E2ELab& lab, std::string_view fault) {
    const std::filesystem::path path = lab.dir() / "lab.json";
    nlohmann::json j = nlohmann::json::parse(readFileBytes(path));
    j["faults"].push_back(nlohmann::json::parse(fault));
    writeFileBytes(path, j.dump(2));
}

// A stalled provider ends the task with an error naming the call, within the
// bound, and nothing is reported as done. A stalled partition query also
// leaves the result file without a place; the console (and the window) then
// still says what happened.
TEST(ProviderLag, AStalledProviderEndsTheTaskWithAnError) {
    struct Case {
        const char* name;
        const char* fault;
        const char* says;
        bool resultWritten;
    };
    const Case cases[] = {
        {"partition query", R"({ "kind": "stall", "class": "MSFT_Partition" })",
         "storage provider query did not answer within 0.4 s: \nSELECT", false},
        {"volume query", R"({ "kind": "stall", "class": "MSFT_Volume" })",
         "storage provider query did not answer within 0.4 s: ", false},
        {"GetSupportedSize", R"({ "kind": "stall", "method": "GetSupportedSize" })",
         "GetSupportedSize did not answer within 0.4 s", true},
        {"Resize", R"({ "kind": "stall", "method": "Resize" })", "Resize did not answer within 0.4 s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2ELab lab(recipe(R"(, "providerBoundMs": 400)", "[]"));
        ASSERT_TRUE(lab.ok());
        const std::string task = lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB);
        addFault(lab, c.fault);
        const std::string before = lab.imageHash();
        const RunOutcome run = lab.run(task);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_GT(lab.countEvents("provider.stall"), 0u);
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(lab.imageHash(), before) << "the disk changed";
        if (!c.resultWritten) continue;
        auto result = lab.result();
        ASSERT_TRUE(result) << run.output;
        EXPECT_EQ(result->Status, "failed");
        EXPECT_NE(result->Error.find(c.says), std::string::npos) << result->Error;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
