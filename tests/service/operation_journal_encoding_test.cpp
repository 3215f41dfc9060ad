// The journal's serialization: the cached encoder gives exactly the bytes and
// checksum of the plain record writer, files read back serialize to the same
// bytes, and texts that are not valid UTF-8 do not make a journal invalid.
#include <gtest/gtest.h>

#include <regex>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/time_text.h"
#include "internal/service/journal/operation_journal_encoder.h"
#include "internal/service/journal/operation_journal_file.h"
#include "internal/service/journal/operation_journal_writer.h"
#include "tests/service/operation_journal_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using namespace orlix::service::testing;

// Builds journals in memory, serializes them in two ways and compares the results.
// expectSameAsPlain is the core: it sets the encoder's file text and checksum against those of the
// plain writer, for single edited journals and for one journal that changes step by step. The
// later tests go through the real journal writer on a lab disk, read the file back and check its
// bytes, checksum and plan hash. The last test covers operation IDs and time stamps.
OperationJournalCheckpoint checkpoint(uint64_t sequence, std::string name = "chunk_completed") {
    // The sequence number decides the changing values: checkpoint(3) goes from offset 50331648 to
    // 51380224, 1 MiB further on. Odd numbers have an empty message and even ones a message with
    // quotes and a newline, so a run of checkpoints covers both the empty and the escaped form.
    return {.Name = std::move(name),
            .Sequence = sequence,
            .At = "2026-03-01T10:00:00.12345Z",
            .StepIndex = 1,
            .StepType = "move_partition_right",
            .SourceOffset = sequence * 16777216,
            .TargetOffset = sequence * 16777216 + 1048576,
            .Bytes = 16777216,
            .CopiedBytes = sequence * 16777216,
            .TotalBytes = 838860800,
            .Percent = sequence % 101,
            .FinalOffset = 1048576,
            .Direction = "right",
            .Message = sequence % 2 ? "" : "chunk \"done\"\n"};
}

// Every optional key present, texts that need escaping, and steps with and
// without checkpoints next to each other.
OperationJournal fullJournal() {
    OperationJournal j;
    j.OperationID = "0123abcd-0000-1111-2222-333344445555";
    j.Sequence = 42;
    // A made-up value. It shows up unchanged in the file text, because both ways of writing take
    // the journal as it stands.
    j.Checksum = "ffff";
    j.CreatedAt = "2026-03-01T10:00:00Z";
    j.UpdatedAt = "2026-03-01T10:05:00.5Z";
    j.ExecutionEnvironment = "local";
    j.PlanHash = "abcd";
    j.RequestedBytes = 1;
    // The largest unsigned 64-bit number, which would lose digits if it ever passed through a
    // double.
    j.ActualBytes = 18446744073709551615ull;
    j.Plan = sampleJournalPlan();
    j.Partitions = operationJournalPartitionsFromPlan(j.Plan);
    for (const models::SystemExpandPlanStep& s : j.Plan.Steps)
        j.Steps.push_back({.Index = s.Index,
                           .Type = s.Type,
                           .Description = s.Description,
                           .Status = "succeeded",
                           .StartedAt = "a",
                           .CompletedAt = "b",
                           .Error = "",
                           .Partition = operationJournalStepPartition(s),
                           .Checkpoints = {}});
    // With the copy added next, the three steps hold 3, 0 and 1 checkpoints, so a step without any
    // stands between two that have some.
    for (uint64_t i = 1; i <= 3; ++i) j.Steps[0].Checkpoints.push_back(checkpoint(i));
    j.Steps.push_back(j.Steps[0]);
    // A negative index, to cover signed output.
    j.Steps.back().Index = -3;
    // Covers the kinds of text a JSON writer may treat differently: short escapes, a control
    // character, the U+2028 line separator and plain multi-byte letters.
    j.Steps.back().Error = "tab\there, quote \", backslash \\, ctl \x01, line\u2028sep, é, 中";
    j.Steps.back().Checkpoints.resize(1);
    j.CommitStarted = true;
    j.CommitPhase = "backup_gpt_applied";
    j.OperationCompleted = true;
    j.FailureReason = "<b> & </b>";
    j.LastSuccessfulCheckpoint = "chunk_completed";
    j.LastCheckpoint = checkpoint(3);
    // The second lock result keeps its default values, so a filled record and an empty one are
    // written side by side.
    j.LocalVolumeLockResults.resize(2);
    j.LocalVolumeLockResults[0].StepIndex = 1;
    j.LocalVolumeLockResults[0].Status = "locked";
    j.LocalVolumeLockError = "lock failed";
    return j;
}

// A journal file is the indented JSON followed by one newline.
std::string plainFile(const OperationJournal& j) { return toJson(j, JsonStyle::Indented) + "\n"; }

// Checks both outputs of the encoder on the same journal, as the file text and the checksum could
// go wrong separately. The label tells which case or change failed.
void expectSameAsPlain(operationJournalEncoder& encoder, const OperationJournal& j, const std::string& what) {
    std::string file;
    encoder.file(j, file);
    EXPECT_EQ(file, plainFile(j)) << what;
    EXPECT_EQ(encoder.checksum(j).value(), operationJournalChecksum(j).value()) << what;
}

// Each case edits the full journal to remove or empty some part of it, since separators and
// left-out keys are where a hand-assembled text most easily differs from the plain one.
TEST(OperationJournalEncoding, EncoderMatchesThePlainWriter) {
    struct Case {
        const char* name;
        void (*edit)(OperationJournal&);
    };
    const Case cases[] = {
        {"everything present", [](OperationJournal&) {}},
        {"nothing optional",
         [](OperationJournal& j) {
             // Starts again from a default journal, so that none of the optional parts filled in
             // by fullJournal remain.
             j = OperationJournal{};
             j.Version = 0;
         }},
        {"no partitions or steps",
         [](OperationJournal& j) {
             j.Partitions.clear();
             j.Steps.clear();
         }},
        {"only the last step has checkpoints",
         [](OperationJournal& j) {
             // Leaves the checkpoint counts at 0, 0 and 2.
             j.Steps[0].Checkpoints.clear();
             j.Steps.back().Checkpoints.push_back(checkpoint(9, "copy_completed"));
         }},
        {"no checkpoints, no lock results",
         [](OperationJournal& j) {
             for (OperationJournalStep& s : j.Steps) s.Checkpoints.clear();
             j.LastCheckpoint.reset();
             j.LocalVolumeLockResults.clear();
         }},
        {"a zero last checkpoint is still written", [](OperationJournal& j) { j.LastCheckpoint.emplace(); }},
        {"flags and texts empty",
         [](OperationJournal& j) {
             j.CommitStarted = j.OperationCompleted = false;
             j.CommitPhase = j.FailureReason = j.LocalVolumeLockError = j.ExecutionEnvironment = "";
             j.RequestedBytes = j.ActualBytes = 0;
         }},
        {"an empty plan", [](OperationJournal& j) { j.Plan = models::SystemExpandPlan{}; }},
    };
    // This encoder sees journals that shrink and grow between cases, so text kept from an earlier
    // case would show up as a difference. The fresh encoder next to it tells a stale cache from a
    // plain encoding error.
    operationJournalEncoder reused;  // carries its caches from case to case
    for (const Case& c : cases) {
        OperationJournal j = fullJournal();
        c.edit(j);
        operationJournalEncoder fresh;
        expectSameAsPlain(fresh, j, std::string(c.name) + " (fresh)");
        expectSameAsPlain(reused, j, std::string(c.name) + " (reused)");
    }
}

// One encoder follows one journal through the kinds of change a run can make. The comparison after
// each change matters, because it makes the encoder cache that state before the next one.
TEST(OperationJournalEncoding, EncoderFollowsARunsChanges) {
    operationJournalEncoder encoder;
    OperationJournal j = fullJournal();
    for (OperationJournalStep& s : j.Steps) s.Checkpoints.clear();
    expectSameAsPlain(encoder, j, "start");
    // Step 1 grows by one checkpoint at a time with a step on either side of it, so the cached
    // text must be extended in the middle of the file.
    for (uint64_t i = 1; i <= 20; ++i) {
        j.Steps[1].Checkpoints.push_back(checkpoint(i));
        j.Sequence = i;
        expectSameAsPlain(encoder, j, "append " + std::to_string(i));
    }
    // A checkpoint whose write failed is taken back and another takes its place.
    j.Steps[1].Checkpoints.pop_back();
    expectSameAsPlain(encoder, j, "taken back");
    // The step is back at 20 checkpoints with the same journal sequence as before, and only the
    // checkpoint's name differs. A cache that trusted the counts alone would return the old text.
    j.Steps[1].Checkpoints.push_back(checkpoint(20, "copy_completed"));
    expectSameAsPlain(encoder, j, "replaced");
    // A step appended, then taken back with its checkpoint.
    j.Steps.push_back(j.Steps[0]);
    // The appended step is a copy of the first but gets a checkpoint of its own, and both must
    // vanish from the output when it is removed.
    j.Steps.back().Checkpoints = {checkpoint(21)};
    expectSameAsPlain(encoder, j, "step appended");
    j.Steps.pop_back();
    expectSameAsPlain(encoder, j, "step taken back");
    // Growth moves to another step while step 1 keeps its 20 checkpoints, so the cache cannot
    // assume that only one step ever changes.
    j.Steps[2].Checkpoints.push_back(checkpoint(22));
    expectSameAsPlain(encoder, j, "other step grows");
    // The plan stays the same in all the changes above, which makes it easy to cache for good; a
    // changed warning must still reach the output.
    j.Plan.Warnings.push_back("changed plan");
    expectSameAsPlain(encoder, j, "plan changed");
}

// A long run through the real writer, ending in the middle of the second step, so the file holds a
// finished step and an unfinished one.
TEST(OperationJournalEncoding, WrittenFileReadsBackToTheSameBytesAndChecksum) {
    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    const models::SystemExpandPlan plan = sampleJournalPlan();
    auto w = newOperationJournalWriter(kJournalPath, plan, "winpe");
    ASSERT_TRUE(w) << w.error().text();
    operationJournalWriter& writer = **w;
    ASSERT_TRUE(writer.MarkStepRunning(plan.Steps[0]));
    for (uint64_t i = 1; i <= 200; ++i)
        ASSERT_TRUE(writer.RecordMoveCheckpoint(plan.Steps[0], moveCheckpoint("chunk_completed", i * 16777216)));
    ASSERT_TRUE(writer.MarkStepSucceeded(plan.Steps[0]));
    ASSERT_TRUE(writer.MarkStepRunning(plan.Steps[1]));
    ASSERT_TRUE(writer.RecordMoveCheckpoint(plan.Steps[1], moveCheckpoint("gpt_commit_started")));

    const std::string bytes = lab.read(kJournalPath);
    auto parsed = validateOperationJournalFilePayload(bytes);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(plainFile(*parsed), bytes);
    EXPECT_EQ(operationJournalChecksum(*parsed).value(), parsed->Checksum);
    // Worked out with another JSON library: the checksum covers the compact form of the file with
    // the checksum field left empty.
    EXPECT_EQ(independentChecksum(bytes), parsed->Checksum);
    // The file must hold everything the writer has in memory, not just agree with itself.
    EXPECT_EQ(*parsed, writer.journal());
    // One write for creation, one for the first step's start, 200 checkpoints, one for its
    // success, one for the second step's start and one for its checkpoint: 1 + 1 + 200 + 1 + 1 + 1
    // = 205.
    EXPECT_EQ(parsed->Sequence, 205u);
    EXPECT_EQ(operationPlanHash(parsed->Plan).value(), parsed->PlanHash);
}

TEST(OperationJournalEncoding, TextsThatAreNotUtf8StillGiveAValidJournal) {
    // In order: a byte that never occurs in UTF-8, an overlong form, a surrogate, a cut-off
    // sequence, a value above U+10FFFF, and a valid text that already contains the replacement
    // character and must stay as it is.
    const std::string bad[] = {"\xff",     "a\xc0\x80z",       "\xed\xa0\x80",
                               "\xe2\x82", "\xf5\x80\x80\x80", "ok é \xef\xbf\xbd"};
    for (const std::string& s : bad) {
        // What a reader gets back from the writer's escaping is what the
        // journal keeps in the first place.
        const JsonValue v = JsonValue::parse(toJson(s)).value();
        // If the journal kept the raw bytes, the text read back would differ from the one the
        // checksum was made from, and the file would fail its own check.
        EXPECT_EQ(v.asText("t").value(), operationJournalText(s)) << toJson(s);
    }
    EXPECT_EQ(operationJournalText("plain text"), "plain text");

    JournalLab lab;
    ASSERT_NE(lab.machine(), nullptr);
    models::SystemExpandPlan plan = sampleJournalPlan();
    // Bad bytes enter by three ways: a step description, a plan warning and, further down, an
    // error message.
    plan.Steps[0].Description = "Move \xff partition";
    plan.Warnings.push_back("bad \xc0 byte");
    auto w = newOperationJournalWriter(kJournalPath, plan, "winpe");
    ASSERT_TRUE(w) << w.error().text();
    const Error err = Error::make("copy failed: \xed\xa0\x80");
    ASSERT_TRUE((*w)->MarkStepFailed(plan.Steps[0], &err));
    const std::string second = lab.read(kJournalPath);
    auto parsed = validateOperationJournalFilePayload(second);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // Each invalid byte becomes its own U+FFFD, so the three bytes of the surrogate give three
    // replacement characters.
    EXPECT_EQ(parsed->Steps[0].Error, "copy failed: \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // The stored hash must fit the plan as the file gives it back, with the replacements already
    // in it.
    EXPECT_EQ(operationPlanHash(parsed->Plan).value(), parsed->PlanHash);
    // Being valid, it becomes the backup of the next write.
    ASSERT_TRUE((*w)->MarkOperationFailed(&err));
    // Creation was the first write and the failed step the second; this third write copies the
    // second into ".bak" byte for byte.
    EXPECT_EQ(lab.read(std::string(kJournalPath) + ".bak"), second);
}

TEST(OperationJournalEncoding, IdentifiersAndTimes) {
    // Lower-case hex digits in groups of 8, 4, 4, 4 and 12, without braces, unlike the disk and
    // partition GUIDs in the plans.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::string a = newOperationID().value(), b = newOperationID().value();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
    const std::string now = operationJournalNow();
    // The time must be in UTC, marked by "Z", and the program's own RFC 3339 parser has to accept
    // it.
    EXPECT_TRUE(now.ends_with("Z")) << now;
    EXPECT_TRUE(parseTimeRFC3339(now)) << now;
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
