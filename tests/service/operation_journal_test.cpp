// The operation journal's files on a lab: what the first file holds, the
// backup copy, failed writes and where the journal goes.
#include "internal/service/journal/operation_journal.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/base/json_writer.h"
#include "internal/service/journal/operation_journal_file.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "tests/service/operation_journal_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using namespace orlix::service::testing;
using json = nlohmann::ordered_json;

// Creating the writer already writes the journal, as sequence 1 with all steps pending. The checks
// read that file before anything else is recorded.
TEST(OperationJournal, FirstFileRecordsThePlanAsBuilt) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    // The outer spaces are trimmed, "." is dropped and "sub\.." cancels out, which leaves the
    // plain journal path.
    auto w = mustCreateJournal(R"(  C:\Orlix\.\sub\..\operation_journal.json )", plan);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Path(), kJournalPath);

    const std::string bytes = lab.read(kJournalPath);
    const json j = json::parse(bytes);
    // Indented by two spaces, keys in field order, one line feed at the end.
    EXPECT_EQ(bytes, htmlSafe(j.dump(2)) + "\n");
    EXPECT_EQ(j["sequence"], 1);
    EXPECT_EQ(j["version"], 1);
    // Both times come from the same moment on the first write; only updatedAt moves later.
    EXPECT_EQ(j["createdAt"], j["updatedAt"]);
    EXPECT_EQ(j["executionEnvironment"], "winpe");
    // Worked out separately by the test's helper from the bytes on disk.
    EXPECT_EQ(j["checksum"], independentChecksum(bytes));
    EXPECT_TRUE(std::regex_match(j["operationId"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << j["operationId"];
    EXPECT_EQ(j["operationId"], w->OperationID());
    // The hash covers the plan as compact, escaped JSON, without the indentation or the line feed
    // of the file. Changing either the escaping or the field order would change it.
    EXPECT_EQ(j["planHash"], sha256Hex(htmlSafe(j["plan"].dump())).value());
    // Both sides go through the parser, so the contents and their order are compared and not the
    // spacing.
    EXPECT_EQ(j["plan"].dump(), json::parse(toJson(plan)).dump());
    EXPECT_EQ(j["requestedBytes"], plan.RequestedBytes);
    EXPECT_EQ(j["actualBytes"], plan.ActualBytes);

    ASSERT_EQ(j["steps"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const json& s = j["steps"][i];
        EXPECT_EQ(s["index"], plan.Steps[i].Index);
        EXPECT_EQ(s["type"], plan.Steps[i].Type.text());
        EXPECT_EQ(s["status"], "pending");
        // Fields without a value are left out altogether, not written as null or empty.
        EXPECT_FALSE(s.contains("startedAt") || s.contains("checkpoints") || s.contains("error"));
        EXPECT_EQ(s["partition"]["offset"], plan.Steps[i].ExpectedOriginalOffset);
        EXPECT_EQ(s["partition"]["role"], "partition");
        EXPECT_EQ(s["partition"]["partitionGuid"], plan.Steps[i].PartitionGUID);
    }
    // No text is left with a raw < > &; the checksum above was worked out
    // over the escaped form.
    EXPECT_EQ(bytes.find_first_of("<>&"), std::string::npos);
    // In a raw string the backslashes are literal, so this looks for the escape sequence itself in
    // the file.
    EXPECT_NE(bytes.find(R"(Move \u003crecovery\u003e right)"), std::string::npos);
    for (const char* absent : {"commitStarted", "commitPhase", "operationCompleted", "failureReason",
                               "lastSuccessfulCheckpoint", "lastCheckpoint", "localVolumeLockResults"})
        EXPECT_FALSE(j.contains(absent)) << absent;
    EXPECT_TRUE(journalTempFiles(lab.host(R"(C:\Orlix)")).empty());
    // There was no earlier journal to keep, so the first write makes no backup.
    EXPECT_FALSE(std::filesystem::exists(lab.host(R"(C:\Orlix\operation_journal.json.bak)")));
}

// Before each write the journal on disk is validated and, if it passes, copied to the backup. The
// backup therefore trails the journal by one write and is left alone when the current file is
// damaged.
TEST(OperationJournal, BackupHoldsTheLastValidJournalOnly) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const std::string bak = std::string(kJournalPath) + ".bak";
    const models::SystemExpandPlan plan = sampleJournalPlan();

    // A valid journal of an earlier run becomes the backup of the first write.
    auto earlier = mustCreateJournal();
    ASSERT_NE(earlier, nullptr);
    const std::string earlierBytes = lab.read(kJournalPath);
    // The first writer is gone before the second starts, so the second finds its file just as a
    // new run would.
    earlier.reset();

    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(lab.read(bak), earlierBytes);
    const std::string first = lab.read(kJournalPath);
    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));
    // The write of sequence 2 has put sequence 1 into the backup; the next one puts 2 there.
    EXPECT_EQ(lab.read(bak), first);
    const std::string second = lab.read(kJournalPath);
    ASSERT_TRUE(w->RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("copy_started")));
    EXPECT_EQ(lab.read(bak), second);
    const std::string third = lab.read(kJournalPath);

    // Damaged journals (wrong checksum, cut short, not JSON) never become the
    // backup; the last valid one stays there and the journal itself is
    // written as usual.
    const std::string damaged[] = {[&] {
                                       json j = json::parse(third);
                                       // This stays well-formed JSON but no longer fits its
                                       // checksum, so parsing alone would not reject it.
                                       j["updatedAt"] = "2030-01-01T00:00:00Z";
                                       return htmlSafe(j.dump(2)) + "\n";
                                   }(),
                                   third.substr(0, third.size() / 2), "not a journal"};
    // The next number comes from the writer's own record and not from the file, so the three
    // writes give 4, 5 and 6 although the file was damaged before each.
    uint64_t sequence = 3;
    for (const std::string& bad : damaged) {
        // Each write below leaves a valid journal again, so it has to be damaged anew before the
        // next one.
        writeFileBytes(lab.host(kJournalPath), bad);
        ASSERT_TRUE(w->MarkStepSucceeded(plan.Steps[0]));
        EXPECT_EQ(lab.read(bak), second);
        EXPECT_EQ(json::parse(lab.read(kJournalPath))["sequence"], ++sequence);
    }
    // And a valid one again is taken as usual, also when it was not this
    // writer that wrote it.
    const std::string current = lab.read(kJournalPath);
    // Parsing and dumping in the file's own format gives the same bytes, so the backup can be
    // compared with the earlier text.
    writeFileBytes(lab.host(kJournalPath), htmlSafe(json::parse(current).dump(2)) + "\n");
    ASSERT_TRUE(w->MarkOperationCompleted());
    EXPECT_EQ(lab.read(bak), current);
}

// Each step of a write is made to fail in turn. The error must name the step, the temporary file
// must be gone, and both the journal and the record in memory must be as they were.
TEST(OperationJournal, FailedWritesLeaveTheJournalAndNoTemporaryFile) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    FaultyFilesPlatform faulty(*lab.machine());
    auto w = mustCreateJournal();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->MarkStepRunning(plan.Steps[0]));
    const std::string before = lab.read(kJournalPath);

    struct Case {
        FileFault fault;
        const char* error;
    };
    const Case cases[] = {
        {FileFault::CreateDirectories, "create operation journal directory: injected fault"},
        {FileFault::CreateTemp, "create operation journal temp file: injected fault"},
        {FileFault::WriteTemp, "write operation journal temp file: injected fault"},
        {FileFault::FlushTemp, "flush operation journal temp file: injected fault"},
        {FileFault::CloseTemp, "close operation journal temp file: injected fault"},
        {FileFault::WriteBackup, "write operation journal backup: injected fault"},
        {FileFault::Replace, "replace operation journal: injected fault"},
    };
    for (const Case& c : cases) {
        faulty.faulty().fault = c.fault;
        // Copied inside the loop, so each failure is compared with the state just before it.
        const OperationJournal record = w->journal();
        Status got = w->RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("chunk_completed", 16777216));
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().text(), c.error);
        // The original error must still be recognisable under the added text, so that callers can
        // test for its cause.
        EXPECT_TRUE(got.error().is(injectedFault())) << c.error;
        EXPECT_TRUE(journalTempFiles(lab.host(R"(C:\Orlix)")).empty()) << c.error;
        EXPECT_EQ(lab.read(kJournalPath), before) << c.error;
        EXPECT_EQ(w->journal(), record) << c.error;
    }
    faulty.faulty().fault = FileFault::None;
    // The backup is written before the rename, so a failed rename leaves the
    // current journal there: still a valid journal.
    EXPECT_TRUE(validateOperationJournalFilePayload(lab.read(std::string(kJournalPath) + ".bak")));
    ASSERT_TRUE(w->MarkStepSucceeded(plan.Steps[0]));
    // Creation and the running mark were 1 and 2; the seven failed checkpoints took no number.
    EXPECT_EQ(json::parse(lab.read(kJournalPath))["sequence"], 3);
}

// Here real obstacles in the file system cause the failures, not injected ones.
TEST(OperationJournal, UnwritablePathsFailWithTheirStep) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    // A file where the folder should be.
    writeFileBytes(lab.host(R"(C:\blocker)"), "x");
    auto underFile = newOperationJournalWriter(R"(C:\blocker\operation_journal.json)", plan, "winpe");
    ASSERT_FALSE(underFile);
    // Only the prefix is checked, as the rest is the text of the underlying error.
    EXPECT_TRUE(underFile.error().text().starts_with("create operation journal directory: "))
        << underFile.error().text();

    // A folder where the journal should be: the rename is refused.
    std::filesystem::create_directories(lab.host(R"(C:\Orlix\operation_journal.json)"));
    auto onFolder = newOperationJournalWriter(kJournalPath, plan, "winpe");
    ASSERT_FALSE(onFolder);
    // The error comes from the rename, so the temporary file already existed by then; the check
    // below shows that it was removed.
    EXPECT_EQ(onFolder.error().text(),
              R"(replace operation journal: MoveFileEx C:\Orlix\operation_journal.json: Access is denied. (5))");
    EXPECT_TRUE(journalTempFiles(lab.host(R"(C:\Orlix)")).empty());

    // The file function refuses a blank path. Choosing a default folder is left to the creation of
    // the writer, so a blank path here can't end up somewhere unexpected.
    auto blank = writeOperationJournalFile("  ", OperationJournal{});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "operation journal path is empty");
}

TEST(OperationJournal, EmptyPathUsesTheLocalApplicationDataFolder) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    // A path of spaces counts as empty, which is why the writer accepts it and picks the folder
    // itself.
    auto w = mustCreateJournal("   ");
    ASSERT_NE(w, nullptr);
    const std::string want = R"(X:\Windows\System32\config\systemprofile\AppData\Local\Orlix\operation_journal.json)";
    EXPECT_EQ(w->Path(), want);
    EXPECT_EQ(json::parse(lab.read(want))["operationId"], w->OperationID());

    // Edits the lab's settings on disk while the lab is in use, so the folder must be looked up
    // again for each new writer. The environment variable is removed too, so that it can't supply
    // the folder instead.
    auto setLocalAppData = [&](const char* value) {
        const auto file = lab.dir() / "lab.json";
        json j = json::parse(readFileBytes(file));
        j["machine"]["localAppData"] = value;
        j["machine"]["environment"].erase("LOCALAPPDATA");
        writeFileBytes(file, j.dump(2));
    };
    // This value is found but blank once trimmed, so it gets an error of its own and not the one
    // for a failed lookup.
    setLocalAppData(" \t");
    auto blank = newOperationJournalWriter("", sampleJournalPlan(), "local");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "operation journal directory is empty");
    setLocalAppData("");
    auto missing = newOperationJournalWriter("", sampleJournalPlan(), "local");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("resolve operation journal directory: ")) << missing.error().text();
}

// The folder of the result file is kept and cleaned up, and the name is replaced. Without a folder
// the result is a bare file name. Slashes become backslashes, "x/.." cancels out, and a drive root
// keeps its single backslash.
TEST(OperationJournal, DefaultPathIsBesideTheResultFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "operation_journal.json"},
        {"   ", "operation_journal.json"},
        {"operation_result.json", "operation_journal.json"},
        {R"(C:\Orlix\operation_result.json)", R"(C:\Orlix\operation_journal.json)"},
        {R"( D:/tasks//x/../operation_result.json )", R"(D:\tasks\operation_journal.json)"},
        {R"(C:\operation_result.json)", R"(C:\operation_journal.json)"},
    };
    for (auto [result, want] : cases) EXPECT_EQ(defaultOperationJournalPath(result), want) << result;
}
}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
