#include "internal/service/journal/operation_journal_file.h"
// The journal of a real run, checked by means of its own: the checksum is
// recomputed from the file with a different JSON library, the sequence has
// no gaps, the backup is the previous valid journal, and no temporary file
// is left behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000030c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000030d}";

constexpr const char* recipe = R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e3", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "{e2e00000-0000-4000-8000-00000000030c}",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "24MiB", "guid": "{e2e00000-0000-4000-8000-00000000030d}",
        "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ] })";

// The checksum as any reader would compute it: the document with "checksum"
// emptied, compact, keys in file order, < > & escaped as \u003c \u003e \u0026.
std::string independentChecksum(const std::string& text) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    doc["checksum"] = "";
    std::string compact = doc.dump();
    std::string escaped;
    for (char c : compact) {
        if (c == '<')
            escaped += "\\u003c";
        else if (c == '>')
            escaped += "\\u003e";
        else if (c == '&')
            escaped += "\\u0026";
        else
            escaped += c;
    }
    return sha256Hex(escaped).value_or("");
}

TEST(Journal, ARealRunsJournalChecksBySomeoneElsesMeans) {
    E2ELab lab(recipe);
    ASSERT_TRUE(lab.ok());
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string text = lab.journalText();
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(doc["checksum"].get<std::string>(), independentChecksum(text));
    EXPECT_EQ(text.back(), '\n');

    // Write k carries sequence k: the run wrote 1 (create), then per step a
    // running and a succeeded mark, the move's records, and completion. A
    // copy record that continues the one before it takes that one's place.
    const uint64_t sequence = doc["sequence"].get<uint64_t>();
    uint64_t checkpoints = 0;
    uint64_t lastCheckpointSequence = 0;
    for (const auto& step : doc["steps"]) {
        if (!step.contains("checkpoints")) continue;
        for (const auto& cp : step["checkpoints"]) {
            ++checkpoints;
            EXPECT_GT(cp["sequence"].get<uint64_t>(), lastCheckpointSequence)
                << "checkpoints of one move are written in order";
            lastCheckpointSequence = cp["sequence"].get<uint64_t>();
        }
    }
    EXPECT_GT(checkpoints, 5u);
    uint64_t writes = 0;
    std::istringstream events(readFileBytes(lab.dir() / "events.log"));
    for (std::string line; std::getline(events, line);)
        if (line.find("\"event\":\"file.rename\"") != std::string::npos &&
            line.find("\"to\":\"C:\\\\Orlix\\\\operation_journal.json\"") != std::string::npos)
            ++writes;
    EXPECT_EQ(sequence, writes);
    EXPECT_GE(sequence, 1 + 2 * doc["steps"].size() + checkpoints + 1);

    // The backup is the write before the last one, and valid.
    const std::string bak = readFileBytes(lab.host("C:\\Orlix\\operation_journal.json.bak"));
    auto backup = service::validateOperationJournalFilePayload(bak);
    ASSERT_TRUE(backup) << backup.error().text();
    EXPECT_EQ(backup->Sequence, sequence - 1);
    EXPECT_EQ(independentChecksum(bak), backup->Checksum);

    for (const auto& entry : std::filesystem::directory_iterator(lab.host("C:\\Orlix")))
        EXPECT_EQ(entry.path().filename().string().find(".operation_journal_"), std::string::npos)
            << "temporary file left: " << entry.path();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
