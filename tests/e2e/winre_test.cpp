// WinRE follows its partition: a task that moves the partition ReAgent.xml
// names leaves the file naming the new place, byte for byte as it was
// otherwise, says so on the move step, and a failure there only warns. A run
// cut short after the move's commit and run again updates the file exactly
// once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/e2e/crash_lab.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* kReagent = "C:\\Windows\\System32\\Recovery\\ReAgent.xml";
// ASan makes each run about six times slower; there every third crash point
// is tried, which still cuts each stretch (before the file's rename lasts,
// before its record does, after).
#ifdef __SANITIZE_ADDRESS__
constexpr size_t kStride = 3;
#else
constexpr size_t kStride = 1;
#endif

const fs::path kReagentRel = fs::path("volumes") / "C" / "Windows" / "System32" / "Recovery" / "ReAgent.xml";

// As Windows writes it: a byte order mark, CRLF, single quotes in the
// declaration; WinreLocation names D:, ImageLocation names C:.
std::string reagentText(std::string_view disk, uint64_t winre, uint64_t image) {
    return format(
        "\xef\xbb\xbf<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
        "  <WinreBCD id=\"{d5e6f7a8-0000-4000-8000-000000000001}\"></WinreBCD>\r\n"
        "  <WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"%d\" guid=\"%s\"></WinreLocation>\r\n"
        "  <ImageLocation path=\"\\Recovery\\Image\" id=\"0\" offset=\"%d\" guid=\"%s\"></ImageLocation>\r\n"
        "</WindowsRE>\r\n",
        winre, disk, image, disk);
}

const models::SystemExpandPlanStep* moveStep(const models::WinPETaskResult& result) {
    for (const auto& s : result.OperationExecutionResult->Plan.Steps)
        if (s.Type == "move_partition_right") return &s;
    return nullptr;
}

std::vector<std::string> checkpointMessages(const service::OperationJournal& journal, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& s : journal.Steps)
        for (const auto& cp : s.Checkpoints)
            if (cp.Name == name) out.push_back(cp.Message);
    return out;
}

// D: shrinks, moves right and C: grows into the space; the file on C: names
// D: and C:.
TEST(Winre, TheMovedPartitionsRegistrationFollowsItAndAFailureOnlyWarns) {
    const struct {
        const char* name;
        nlohmann::json fault;
        bool updated;
    } cases[] = {
        {"updated", nullptr, true},
        {"the new file cannot be written", {{"kind", "fileWrite"}, {"path", "ReAgent.xml.orlix.tmp"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        E2ELab lab(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "48MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e1", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "e2e00000-0000-4000-8000-00000000010c",
        "volume": { "letter": "C", "label": "Windows", "usedBytes": "4MiB", "windows": true,
                    "files": [ { "path": "Windows\\System32\\Recovery\\ReAgent.xml", "text": "", "attributes": 6 } ] } },
      { "type": "basic", "size": "16MiB", "guid": "e2e00000-0000-4000-8000-00000000010d",
        "volume": { "letter": "D", "label": "Data", "usedBytes": "2MiB" } } ] } ] })");
        ASSERT_TRUE(lab.ok());
        const std::string cGuid = "{e2e00000-0000-4000-8000-00000000010c}";
        const std::string dGuid = "{e2e00000-0000-4000-8000-00000000010d}";
        const std::string disk = lab.disk().id;
        const LivePartition c0 = lab.partition(cGuid);
        const LivePartition d0 = lab.partition(dGuid);
        const std::string before = reagentText(disk, d0.offset, c0.offset);
        writeFileBytes(lab.host(kReagent), before);
        if (!c.fault.is_null()) lab.addFault(c.fault);

        const RunOutcome run = lab.run(lab.growTask("system_expand_partition", cGuid, dGuid, 4 * MiB));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        auto result = lab.result();
        ASSERT_TRUE(result && result->OperationExecutionResult);
        EXPECT_EQ(result->Status, "succeeded") << result->Error;
        const LivePartition d1 = lab.partition(dGuid);
        ASSERT_EQ(d1.offset, d0.offset + 4 * MiB);
        EXPECT_EQ(lab.partition(cGuid).offset, c0.offset);

        const models::SystemExpandPlanStep* move = moveStep(*result);
        ASSERT_NE(move, nullptr);
        EXPECT_EQ(move->Status, "succeeded");
        for (const auto& s : result->OperationExecutionResult->Plan.Steps)
            if (&s != move) {
                EXPECT_TRUE(s.Notes.empty() && s.Warnings.empty()) << s.Type;
            }
        auto journal = lab.journal();
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->CommitPhase, "postflight_verified");
        const std::string after = readFileBytes(lab.host(kReagent));
        if (c.updated) {
            // Only WinreLocation's digits change; ImageLocation names C:, which stayed.
            EXPECT_EQ(after, reagentText(disk, d1.offset, c0.offset));
            const std::string note = format("%s: WinreLocation offset %d -> %d", kReagent, d0.offset, d1.offset);
            EXPECT_EQ(move->Notes, std::vector<std::string>{note});
            EXPECT_TRUE(move->Warnings.empty());
            EXPECT_EQ(checkpointMessages(*journal, "winre_updated"), std::vector<std::string>{note});
            auto info = lab.machine().files().stat(kReagent);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->attributes, platform::attr::Hidden | platform::attr::System);
        } else {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(move->Notes.empty());
            ASSERT_EQ(move->Warnings.size(), 1u);
            EXPECT_TRUE(move->Warnings[0].starts_with(
                "WinRE registration not updated after the move: write ReAgent.xml: WriteFile"))
                << move->Warnings[0];
            EXPECT_EQ(checkpointMessages(*journal, "winre_update_failed"), move->Warnings);
            EXPECT_TRUE(checkpointMessages(*journal, "winre_updated").empty());
        }
        if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();
    }
}

size_t reagentRenames(const fs::path& work, size_t fromByte) {
    size_t n = 0;
    std::istringstream log(readFileBytes(work / "events.log").substr(fromByte));
    for (std::string line; std::getline(log, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "file.rename" && e.value("to", "") == kReagent) ++n;
    }
    return n;
}

// The counted writes of a whole run, as power.write events.
std::vector<nlohmann::json> countedWrites(const fs::path& work) {
    std::vector<nlohmann::json> out;
    std::istringstream log(readFileBytes(work / "events.log"));
    for (std::string line; std::getline(log, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "power.write") out.push_back(e);
    }
    return out;
}

// The power fails at every write from the new ReAgent.xml's creation until
// its record has reached both the mark and the journal; the same task run
// again must leave the file rewritten once, its record in the journal once.
TEST(Winre, ARunCutAfterTheCommitUpdatesTheFileExactlyOnce) {
    std::string before, want;
    uint64_t oldOffset = 0, newOffset = 0;
    CrashLab lab([&](E2ELab& l) {
        const LivePartition d = l.partition(guidD);
        oldOffset = d.offset;
        newOffset = d.offset + MiB;
        before = reagentText(l.disk().id, oldOffset, l.partition(guidC).offset);
        want = reagentText(l.disk().id, newOffset, l.partition(guidC).offset);
        fs::create_directories(l.host(kReagent).parent_path());
        writeFileBytes(l.host(kReagent), before);
        return l.growTask("system_expand_partition", guidC, guidD, 1 * MiB);
    });
    ASSERT_TRUE(lab.ok());
    const fs::path base = lab.dir().string() + "-winre";
    writesOfARun(lab, base / "count");
    ASSERT_EQ(readFileBytes(base / "count" / kReagentRel), want);

    // From the temp file's creation to the second rename after the file's
    // own: the checkpoint's record replacing the mark, then the journal.
    std::vector<uint64_t> points;
    int renamesAfter = -1;
    for (const nlohmann::json& w : countedWrites(base / "count")) {
        const std::string path = w.value("path", "");
        if (points.empty() && !(w.value("op", "") == "create" && path.ends_with("ReAgent.xml.orlix.tmp"))) continue;
        points.push_back(w.value("n", uint64_t{0}));
        if (w.value("op", "") != "rename") continue;
        if (w.value("to", "") == kReagent)
            renamesAfter = 0;
        else if (renamesAfter >= 0 && ++renamesAfter == 2)
            break;
    }
    ASSERT_EQ(renamesAfter, 2) << points.size() << " writes from the temp file's creation";

    const std::string updated = format("%s: WinreLocation offset %d -> %d", kReagent, oldOffset, newOffset);
    const std::string already = format("%s already names the partition at its new offset %d on disk {%s}", kReagent,
                                       newOffset, "5c1d3e6f-0a2b-4c3d-8e9f-0000000000f0");
    // What is wrong after a cut at write `n` and a second run, or "".
    auto problemsAfterCut = [&](const fs::path& work, uint64_t n) -> std::string {
        lab.copyTo(work);
        setPowerLoss(work, n);
        if (const int first = runIn(work); first != lab::kPowerLossExitCode) return format("first run exit %d", first);
        const std::string afterCut = readFileBytes(work / kReagentRel);
        const bool rewrittenByTheFirst = afterCut == want;
        if (!rewrittenByTheFirst && afterCut != before) return "the cut left the file neither old nor new";
        setPowerLoss(work, std::nullopt);
        const size_t eventsBefore = readFileBytes(work / "events.log").size();
        if (const int second = runIn(work); second != 0) return format("second run exit %d", second);

        std::string why = lab.problemsAfterSuccess(work);
        if (readFileBytes(work / kReagentRel) != want) why += "the file is not the rewritten one; ";
        if (reagentRenames(work, eventsBefore) != (rewrittenByTheFirst ? 0u : 1u))
            why += format("the second run replaced the file %d times; ", reagentRenames(work, eventsBefore));
        auto journal = service::validateOperationJournalFilePayload(readFileBytes(lab.journal(work)));
        if (!journal) return why + "journal: " + journal.error().text();
        const std::vector<std::string> records = checkpointMessages(*journal, "winre_updated");
        if (records.size() != 1) return why + format("%d winre_updated records", records.size());
        if (records[0] != updated && !(rewrittenByTheFirst && records[0] == already))
            why += "record " + records[0] + "; ";
        auto result = nlohmann::json::parse(readFileBytes(work / "volumes" / "C" / "Orlix" / "operation_result.json"));
        for (const auto& s : result["operationExecutionResult"]["plan"]["steps"])
            if (s.value("type", "") == "move_partition_right" &&
                s.value("notes", std::vector<std::string>{}) != records)
                why += "the move step's notes are not its record; ";
        return why;
    };
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::vector<std::string> problems;
    auto worker = [&](int id) {
        const fs::path work = base / format("w%d", id);
        for (size_t i = next.fetch_add(kStride); i < points.size(); i = next.fetch_add(kStride))
            if (std::string why = problemsAfterCut(work, points[i]); !why.empty()) {
                std::lock_guard lock(mu);
                problems.push_back(format("write %d: %s", points[i], why));
            }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
