#include <gtest/gtest.h>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/models/request/operation_request.h"
#include "internal/models/response/operation_execution_result.h"
#include "internal/models/response/system_expand_plan.h"
#include "internal/models/response/winpe_task_progress.h"
#include "tests/models/json_keys.h"

namespace orlix::models {
namespace {
namespace ORLIX_UNITY_ID {

using orlix::testing::KeyCase;
using orlix::testing::respellKeys;

// Parses the text first and then hands the parsed value to the record's own `readJson`. Malformed
// JSON and a wrong value inside valid JSON therefore both come back as a failed `Result`, which
// lets one test table hold both kinds.
template <class T>
Result<T> readText(const std::string& text) {
    auto v = JsonValue::parse(text);
    if (!v) return fail(v.error());
    return T::readJson(*v);
}

// The layout is consistent: the target starts at 16 MiB and ends at 16777216 + 53670313984 =
// 53687091200, exactly where the source starts. The source ends at 60 GiB on a 64 GiB disk, and 5
// GiB is requested. Several sizes exceed 32 bits, so a narrowed field would change the text.
SystemExpandOperationRequest fullExpandRequest() {
    SystemExpandOperationRequest q;
    q.DiskID = "{disk-1}";
    q.DiskPath = R"(\\?\disk)";
    q.DiskSize = 68719476736;
    q.DiskSectorSize = 512;
    // Set to 0 on purpose: this field is optional, so a present 0 has to appear in the JSON, while
    // an unset one leaves the key out.
    q.DiskNumber = 0;
    q.SourcePartitionNumber = 4;
    q.SourcePartitionGUID = "{src}";
    q.SourceOffset = 53687091200;
    q.SourceSize = 10737418240;
    q.TargetPartitionNumber = 3;
    q.TargetPartitionGUID = "{tgt}";
    q.TargetOffset = 16777216;
    q.TargetSize = 53670313984;
    q.RequestedBytes = 5368709120;
    return q;
}

// Key order and spelling are part of the check, because the writer's output is compared as a whole
// string. Requests spell the key "diskID", whereas steps and plans use "diskId". The literal is
// raw, so its doubled backslashes are JSON escapes: `\\\\?\\disk` here decodes to `\\?\disk`.
const char* const kFullExpandRequestJson =
    R"({"diskID":"{disk-1}","diskPath":"\\\\?\\disk","diskSize":68719476736,"diskSectorSize":512,"diskNumber":0,)"
    R"("sourcePartitionNumber":4,"sourcePartitionGuid":"{src}","sourceOffset":53687091200,"sourceSize":10737418240,)"
    R"("targetPartitionNumber":3,"targetPartitionGuid":"{tgt}","targetOffset":16777216,"targetSize":53670313984,)"
    R"("requestedBytes":5368709120})";

// Unlike the expand request, these numbers don't describe a possible layout: the partition starts
// at 1048576 on a disk of size 100. Reading and writing must carry them unchanged, without judging
// whether they fit together.
ReleasePartitionSpaceRequest fullReleaseRequest() {
    ReleasePartitionSpaceRequest q;
    q.DiskID = "d";
    q.DiskPath = "p";
    q.DiskSize = 100;
    q.DiskSectorSize = 4096;
    q.DiskNumber = 2;
    q.PartitionNumber = 1;
    q.PartitionGUID = "{p}";
    q.OriginalOffset = 1048576;
    q.OriginalSize = 2097152;
    q.ReleaseFrontBytes = 4096;
    q.ReleaseBackBytes = 8192;
    return q;
}

const char* const kFullReleaseRequestJson =
    R"({"diskID":"d","diskPath":"p","diskSize":100,"diskSectorSize":4096,"diskNumber":2,"partitionNumber":1,)"
    R"("partitionGuid":"{p}","originalOffset":1048576,"originalSize":2097152,"releaseFrontBytes":4096,)"
    R"("releaseBackBytes":8192})";

SystemExpandPlanStep fullStep() {
    SystemExpandPlanStep s;
    s.Index = 2;
    s.Type = StepTypeMovePartitionLeft;
    s.Description = "move partition 4 left by 1048576 bytes";
    s.Status = StepStatusPending;
    s.SourceKind = SourceKindPartition;
    s.TargetKind = TargetKindPartition;
    s.DiskID = "{d}";
    s.DiskPath = "p";
    s.DiskNumber = 1;
    s.DiskSize = 2;
    s.DiskSectorSize = 512;
    s.PartitionNumber = 4;
    s.PartitionGUID = "{p4}";
    s.DriveLetter = "E:";
    s.Direction = DirectionLeft;
    s.MoveOffsetBytes = 1048576;
    s.ReleaseFrontBytes = 3;
    s.ReleaseBackBytes = 4;
    s.ExtendBytes = 5;
    s.MigrationTargetDriveLetter = "C:";
    s.MigrationTargetParentDir = "LocalDisk";
    s.MigrationTargetDirName = "E_Data";
    s.MigrationTargetDir = R"(C:\LocalDisk\E_Data)";
    s.MigrationVerifyHash = true;
    s.ExpectedOriginalOffset = 6;
    s.ExpectedOriginalSize = 7;
    s.ExpectedFinalOffset = 8;
    s.ExpectedFinalSize = 9;
    s.Error = "it failed <badly> & stopped";
    s.Notes = {"C:\\Windows\\System32\\Recovery\\ReAgent.xml: WinreLocation offset 6 -> 8"};
    s.Warnings = {"w<1>", "w2"};
    return s;
}

const char* const kFullStepJson =
    R"({"index":2,"type":"move_partition_left","description":"move partition 4 left by 1048576 bytes",)"
    R"("status":"pending","sourceKind":"partition","targetKind":"partition","diskId":"{d}","diskPath":"p",)"
    R"("diskNumber":1,"diskSize":2,"diskSectorSize":512,"partitionNumber":4,"partitionGuid":"{p4}",)"
    R"("driveLetter":"E:","direction":"left","moveOffsetBytes":1048576,"releaseFrontBytes":3,"releaseBackBytes":4,)"
    R"("extendBytes":5,"migrationTargetDriveLetter":"C:","migrationTargetParentDir":"LocalDisk",)"
    R"("migrationTargetDirName":"E_Data","migrationTargetDir":"C:\\LocalDisk\\E_Data","migrationVerifyHash":true,)"
    R"("expectedOriginalOffset":6,"expectedOriginalSize":7,"expectedFinalOffset":8,"expectedFinalSize":9,)"
    R"("error":"it failed \u003cbadly\u003e \u0026 stopped",)"
    R"("notes":["C:\\Windows\\System32\\Recovery\\ReAgent.xml: WinreLocation offset 6 -\u003e 8"],)"
    R"("warnings":["w\u003c1\u003e","w2"]})";

// Offsets, sizes and byte counts go from 10 to 80 in steps of ten, so a value written under the
// wrong key is easy to spot.
SystemExpandPlan fullPlan() {
    SystemExpandPlan p;
    p.DiskID = "{d}";
    p.DiskPath = "p";
    p.DiskNumber = 1;
    p.DiskSize = 2;
    p.DiskSectorSize = 4096;
    p.TargetPartitionNumber = 3;
    p.TargetPartitionGUID = "{t}";
    p.TargetOffset = 10;
    p.TargetSize = 20;
    p.TargetDriveLetter = "C:";
    p.SourceKind = SourceKindPartition;
    p.SourcePartitionNumber = 4;
    p.SourcePartitionGUID = "{s}";
    p.SourceOffset = 30;
    p.SourceSize = 40;
    p.RequestedBytes = 50;
    p.ActualBytes = 60;
    p.ReleaseFrontBytes = 70;
    p.ReleaseBackBytes = 80;
    p.Warnings = {"w1"};
    // An empty step comes before the full one, so the list covers both the shortest and the
    // longest form of a step and the comma between them.
    p.Steps = {SystemExpandPlanStep{}, fullStep()};
    return p;
}

// Joins the plan's own keys, one empty step and `kFullStepJson`, then closes the list and the
// object with `]}`. It is a `std::string` since the pieces are joined at run time; `kFullStepJson`
// is a constant pointer and so is already set when this is built.
const std::string kFullPlanJson =
    std::string(R"({"diskId":"{d}","diskPath":"p","diskNumber":1,"diskSize":2,"diskSectorSize":4096,)"
                R"("targetPartitionNumber":3,"targetPartitionGuid":"{t}","targetOffset":10,"targetSize":20,)"
                R"("targetDriveLetter":"C:","sourceKind":"partition","sourcePartitionNumber":4,)"
                R"("sourcePartitionGuid":"{s}","sourceOffset":30,"sourceSize":40,"requestedBytes":50,)"
                R"("actualBytes":60,"releaseFrontBytes":70,"releaseBackBytes":80,"warnings":["w1"],)"
                R"("steps":[{"index":0,"type":"","diskNumber":0},)") +
    kFullStepJson + "]}";

// Shows which keys a plan writes even when zero or empty. The target partition number stays as 0,
// but the source partition number, IDs, drive letter, release sizes, warnings and steps are left
// out. Results embed this text too, since they write their plan even when it is empty.
const char* const kEmptyPlanJson =
    R"({"diskNumber":0,"diskSize":0,"diskSectorSize":0,"targetPartitionNumber":0,"targetOffset":0,"targetSize":0,)"
    R"("sourceKind":"","sourceOffset":0,"sourceSize":0,"requestedBytes":0,"actualBytes":0})";

// Leaves the source partition number and GUID unset, as free space has neither. The source covers
// 500 to 600 on a disk of 1000, and all 100 bytes of it are requested.
SystemExpandPlan unallocatedPlan() {
    SystemExpandPlan p;
    p.DiskID = "{disk}";
    p.DiskSize = 1000;
    p.DiskSectorSize = 512;
    p.SourceKind = SourceKindUnallocated;
    p.SourceOffset = 500;
    p.SourceSize = 100;
    p.RequestedBytes = 100;
    return p;
}

// `Plan` is left at its default, so the expected text for this result ends with `kEmptyPlanJson`.
// The reading test puts a filled plan in before it uses the record.
OperationExecutionResult fullResult() {
    OperationExecutionResult r;
    r.OperationID = "op-1";
    r.JournalPath = R"(C:\Orlix\operation_journal.json)";
    r.Status = ExecutionStatusFailed;
    r.ExecutionEnvironment = ExecutionEnvironmentWinPE;
    r.RequestedBytes = 5;
    r.ActualBytes = 4;
    r.Warnings = {"a", "b"};
    r.Error = "step 1 failed";
    return r;
}

WinPETaskProgress fullProgress() {
    WinPETaskProgress p;
    p.TaskPath = "t";
    p.ResultPath = "r";
    p.Type = "operation";
    p.Version = 1;
    p.Stage = "executing_plan";
    p.Message = "m";
    p.OverallPercent = 50;
    p.CurrentStepPercent = 25;
    p.CurrentStepIndex = 2;
    p.TotalSteps = 3;
    p.CurrentStepType = "move_partition_left";
    p.CurrentStepText = "Move partition left";
    return p;
}

const char* const kFullProgressJson =
    R"({"taskPath":"t","resultPath":"r","type":"operation","version":1,"stage":"executing_plan","message":"m",)"
    R"("overallPercent":50,"currentStepPercent":25,"currentStepIndex":2,"totalSteps":3,)"
    R"("currentStepType":"move_partition_left","currentStepText":"Move partition left"})";

// Compares complete strings, so a changed key order, an extra key or a different escape fails the
// case. The empty and full variants together show which keys are dropped when their value is zero,
// empty or unset. Files already written in this format depend on the same spelling.
TEST(OperationRecordsJson, WrittenByteForByte) {
    SystemExpandOperationRequest unallocatedSource = fullExpandRequest();
    unallocatedSource.SourcePartitionNumber = 0;  // present 0 is written
    // The GUID and disk path are plain strings that disappear when empty, while the disk number is
    // optional and has to be reset to disappear. An empty `DiskID`, by contrast, is still written,
    // as the empty request shows.
    unallocatedSource.SourcePartitionGUID.clear();
    unallocatedSource.DiskNumber.reset();
    unallocatedSource.DiskPath.clear();

    SystemExpandPlanStep zeroPartition = fullStep();
    // A step's partition number is dropped at 0, unlike the optional one in the expand request
    // above, which is written when present. The same value thus gives different output in the two
    // records.
    zeroPartition.PartitionNumber = 0;
    zeroPartition.MoveOffsetBytes = -1;  // negative distances are written as they are
    zeroPartition.Index = -3;

    struct Case {
        const char* name;
        std::string got;
        std::string want;
    } cases[] = {
        {"expand request, full", toJson(fullExpandRequest()), kFullExpandRequestJson},
        {"expand request, empty", toJson(SystemExpandOperationRequest{}),
         R"({"diskID":"","diskSize":0,"diskSectorSize":0,"sourceOffset":0,"sourceSize":0,"targetOffset":0,)"
         R"("targetSize":0,"requestedBytes":0})"},
        {"expand request, unallocated source", toJson(unallocatedSource),
         R"({"diskID":"{disk-1}","diskSize":68719476736,"diskSectorSize":512,"sourcePartitionNumber":0,)"
         R"("sourceOffset":53687091200,"sourceSize":10737418240,"targetPartitionNumber":3,)"
         R"("targetPartitionGuid":"{tgt}","targetOffset":16777216,"targetSize":53670313984,)"
         R"("requestedBytes":5368709120})"},
        {"release request, full", toJson(fullReleaseRequest()), kFullReleaseRequestJson},
        {"release request, empty", toJson(ReleasePartitionSpaceRequest{}),
         R"({"diskID":"","diskSize":0,"diskSectorSize":0,"originalOffset":0,"originalSize":0,)"
         R"("releaseFrontBytes":0,"releaseBackBytes":0})"},
        {"plan request, no scenario request", toJson(BuildOperationPlanRequest{"partition_space_release", {}, {}}),
         R"({"scenario":"partition_space_release"})"},
        {"plan request, with both", toJson(BuildOperationPlanRequest{"x", fullExpandRequest(), fullReleaseRequest()}),
         std::string(R"({"scenario":"x","systemExpand":)") + kFullExpandRequestJson + R"(,"releasePartitionSpace":)" +
             kFullReleaseRequestJson + "}"},
        {"step, empty", toJson(SystemExpandPlanStep{}), R"({"index":0,"type":"","diskNumber":0})"},
        {"step, full", toJson(fullStep()), kFullStepJson},
        {"step, partition number 0", toJson(zeroPartition),
         [] {
             // Derives the expected text from the full step. The counts are the lengths of the
             // searched fragments: 20 characters for the partition number with its comma, 9 for
             // the index and 25 for the move offset. If a fragment is not found, `replace` gets
             // `npos` and throws `std::out_of_range`, so a stale fragment can't go unnoticed.
             std::string s = kFullStepJson;
             s.replace(s.find(R"("partitionNumber":4,)"), 20, "");
             s.replace(s.find(R"("index":2)"), 9, R"("index":-3)");
             s.replace(s.find(R"("moveOffsetBytes":1048576)"), 25, R"("moveOffsetBytes":-1)");
             return s;
         }()},
        {"plan, empty", toJson(SystemExpandPlan{}), kEmptyPlanJson},
        {"plan, full", toJson(fullPlan()), kFullPlanJson},
        // Target number 0 is written; an unallocated source has no partition keys.
        {"plan, unallocated source", toJson(unallocatedPlan()),
         R"({"diskId":"{disk}","diskNumber":0,"diskSize":1000,"diskSectorSize":512,"targetPartitionNumber":0,)"
         R"("targetOffset":0,"targetSize":0,"sourceKind":"unallocated","sourceOffset":500,"sourceSize":100,)"
         R"("requestedBytes":100,"actualBytes":0})"},
        {"result, empty", toJson(OperationExecutionResult{}), std::string(R"({"plan":)") + kEmptyPlanJson + "}"},
        {"result, full", toJson(fullResult()),
         std::string(R"({"operationId":"op-1","journalPath":"C:\\Orlix\\operation_journal.json","status":"failed",)"
                     R"("executionEnvironment":"winpe","requestedBytes":5,"actualBytes":4,"warnings":["a","b"],)"
                     R"("error":"step 1 failed","plan":)") +
             kEmptyPlanJson + "}"},
        {"progress, empty", toJson(WinPETaskProgress{}), R"({"stage":""})"},
        {"progress, full", toJson(fullProgress()), kFullProgressJson},
    };
    // `EXPECT_EQ` rather than an assertion, so one mismatch does not hide the remaining cases; the
    // name tells which record differed.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Indented style uses two spaces per level and no newline at the end. Zero or empty fields of the
// result itself, such as its byte counts, are left out as in compact style, and the list inside
// the plan nests a further level.
TEST(OperationRecordsJson, IndentedResultNestsPlanAndLists) {
    OperationExecutionResult r;
    r.Status = ExecutionStatusSucceeded;
    r.Warnings = {"w"};
    r.Plan.SourceKind = SourceKindPartitionSpaceRelease;
    r.Plan.Steps = {SystemExpandPlanStep{}};
    EXPECT_EQ(toJson(r, JsonStyle::Indented),
              "{\n"
              "  \"status\": \"succeeded\",\n"
              "  \"warnings\": [\n"
              "    \"w\"\n"
              "  ],\n"
              "  \"plan\": {\n"
              "    \"diskNumber\": 0,\n"
              "    \"diskSize\": 0,\n"
              "    \"diskSectorSize\": 0,\n"
              "    \"targetPartitionNumber\": 0,\n"
              "    \"targetOffset\": 0,\n"
              "    \"targetSize\": 0,\n"
              "    \"sourceKind\": \"partition_space_release\",\n"
              "    \"sourceOffset\": 0,\n"
              "    \"sourceSize\": 0,\n"
              "    \"requestedBytes\": 0,\n"
              "    \"actualBytes\": 0,\n"
              "    \"steps\": [\n"
              "      {\n"
              "        \"index\": 0,\n"
              "        \"type\": \"\",\n"
              "        \"diskNumber\": 0\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
}

// Reads the exact spelling first and compares it with `want`, then reads three re-spelled copies
// and compares each with the first result. For example, "index" becomes "INDEX", "index" and
// "InDeX", with values untouched. Re-spelling goes through `nlohmann::json`, which sorts object
// keys, so the copies also show that key order doesn't matter. It returns void because the
// `ASSERT` macros need that, and a failed one leaves only this helper, not the calling test.
template <class T>
void expectReadsInAnyCase(const std::string& text, const T& want) {
    auto exact = readText<T>(text);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(*exact, want) << text;
    for (KeyCase c : {KeyCase::Upper, KeyCase::Lower, KeyCase::Alternating}) {
        const std::string respelled = respellKeys(text, c);
        auto got = readText<T>(respelled);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, *exact) << respelled;
    }
}

TEST(OperationRecordsJson, ReadInAnyLetterCaseEqualsExactSpelling) {
    expectReadsInAnyCase<SystemExpandOperationRequest>(kFullExpandRequestJson, fullExpandRequest());
    expectReadsInAnyCase<ReleasePartitionSpaceRequest>(kFullReleaseRequestJson, fullReleaseRequest());
    // No constant exists for this scenario name, so the text comes from the writer and this case
    // checks a round trip. The writer's own output is pinned separately by the byte comparison.
    expectReadsInAnyCase<BuildOperationPlanRequest>(
        toJson(BuildOperationPlanRequest{"system_expand_partition", fullExpandRequest(), fullReleaseRequest()}),
        BuildOperationPlanRequest{"system_expand_partition", fullExpandRequest(), fullReleaseRequest()});
    expectReadsInAnyCase<SystemExpandPlanStep>(kFullStepJson, fullStep());
    expectReadsInAnyCase<SystemExpandPlan>(kFullPlanJson, fullPlan());
    expectReadsInAnyCase<SystemExpandPlan>(toJson(unallocatedPlan()), unallocatedPlan());
    // The plan is filled in here so that the steps within it, three levels down, are read with
    // re-spelled keys as well.
    OperationExecutionResult withPlan = fullResult();
    withPlan.Plan = fullPlan();
    expectReadsInAnyCase<OperationExecutionResult>(toJson(withPlan), withPlan);
    expectReadsInAnyCase<WinPETaskProgress>(kFullProgressJson, fullProgress());
}

// A null counts as absent both for a number and for a whole nested request, unknown keys are
// skipped, and a missing number such as `sourceOffset` reads as 0. Optional fields still tell
// absent from 0, which is why `diskNumber` and `sourcePartitionNumber` are checked differently.
TEST(OperationRecordsJson, RequestAsTheClientWritesIt) {
    // Mixed spellings, unknown keys and explicit nulls, as a task file may hold them.
    auto q = readText<BuildOperationPlanRequest>(R"({
        "Scenario": " System_Expand_Partition ",
        "clientVersion": "9.1",
        "SYSTEMEXPAND": {
            "diskId": "{disk-1}", "DiskSize": 100, "diskSectorSize": 512,
            "diskNumber": null, "sourcePartitionNumber": 0, "targetPartitionNumber": 3,
            "TargetSize": 50, "requestedBytes": 10, "diskFriendlyName": "ignored"
        },
        "releasePartitionSpace": null
    })");
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->Scenario, " System_Expand_Partition ");  // matching the name is the registry's job
    // Must be an assertion, since the reference taken below dereferences the optional.
    ASSERT_TRUE(q->SystemExpand);
    EXPECT_FALSE(q->ReleasePartitionSpace);
    const SystemExpandOperationRequest& s = *q->SystemExpand;
    EXPECT_EQ(s.DiskID, "{disk-1}");
    EXPECT_EQ(s.DiskSize, 100u);
    EXPECT_EQ(s.DiskSectorSize, 512u);
    EXPECT_FALSE(s.DiskNumber);  // null is absent, not 0
    EXPECT_EQ(s.SourcePartitionNumber, std::optional<uint32_t>(0));
    EXPECT_EQ(s.TargetPartitionNumber, std::optional<uint32_t>(3));
    EXPECT_EQ(s.TargetSize, 50u);
    EXPECT_EQ(s.RequestedBytes, 10u);
    EXPECT_EQ(s.SourceOffset, 0u);
}

// Each text breaks one rule. 4294967296 is 2^32, one more than an unsigned 32-bit field can hold;
// 1e400 is beyond the range of a double; a number in quotes and a fraction are refused rather than
// converted. An array in place of an object is reported by the record's type name, as no single
// key is at fault.
TEST(OperationRecordsJson, BadValuesAreErrorsNamingTheKey) {
    struct Case {
        const char* text;
        const char* mentions;
    } cases[] = {
        {R"({"systemExpand":{"requestedBytes":-5}})", "requestedBytes"},
        {R"({"systemExpand":{"diskSectorSize":4294967296}})", "diskSectorSize"},
        {R"({"systemExpand":{"diskNumber":"1"}})", "diskNumber"},
        {R"({"systemExpand":{"diskSize":1e400}})", ""},
        {R"({"releasePartitionSpace":{"releaseFrontBytes":1.5}})", "releaseFrontBytes"},
        {R"({"releasePartitionSpace":[]})", "ReleasePartitionSpaceRequest"},
        {R"({"scenario":7})", "scenario"},
        {R"({"scenario":"x",})", ""},  // not JSON at all
    };
    for (const Case& c : cases) {
        auto got = readText<BuildOperationPlanRequest>(c.text);
        ASSERT_FALSE(got) << c.text;
        // An empty `mentions` is found at position 0 of any message, so those two cases only
        // require that reading fails.
        EXPECT_NE(got.error().text().find(c.mentions), std::string::npos) << got.error().text();
    }
    // 9223372036854775808 is 2^63, one past the largest signed 64-bit value. The error arises
    // inside a step in a list and must still name its key when it comes out of the plan.
    auto plan = readText<SystemExpandPlan>(R"({"steps":[{"moveOffsetBytes":9223372036854775808}]})");
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.error().text().find("moveOffsetBytes"), std::string::npos) << plan.error().text();
}

// These texts are stored in files, so renaming a constant is harmless but changing its text breaks
// reading of existing ones. Some texts occur in two sets, such as "partition_space_release" as
// scenario and as source kind, and each constant is checked by itself.
TEST(OperationRecordsJson, ValueSetsAreTheFileFormatTexts) {
    struct Case {
        std::string_view got, want;
    } cases[] = {
        {ScenarioSystemExpandPartition, "system_expand_partition"},
        {ScenarioSystemExpandUnallocated, "system_expand_unallocated"},
        {ScenarioSystemExpandPartitionMigration, "system_expand_partition_migration"},
        {ScenarioPartitionSpaceRelease, "partition_space_release"},
        {SourceKindPartition, "partition"},
        {SourceKindUnallocated, "unallocated"},
        {SourceKindPartitionMigration, "partition_migration"},
        {SourceKindPartitionSpaceRelease, "partition_space_release"},
        {StepTypeShrinkSourcePartition, "shrink_source_partition"},
        {StepTypeMigrateSourcePartitionFiles, "migrate_source_partition_files"},
        {StepTypeDeleteSourcePartition, "delete_source_partition"},
        {StepTypeMovePartitionLeft, "move_partition_left"},
        {StepTypeMovePartitionRight, "move_partition_right"},
        {StepTypeExtendTargetPartition, "extend_target_partition"},
        {StepStatusPending, "pending"},
        {StepStatusRunning, "running"},
        {StepStatusSucceeded, "succeeded"},
        {StepStatusFailed, "failed"},
        {TargetKindPartition, "partition"},
        {DirectionLeft, "left"},
        {DirectionRight, "right"},
        {ExecutionStatusRunning, "running"},
        {ExecutionStatusSucceeded, "succeeded"},
        {ExecutionStatusFailed, "failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Each closed set prints every member by the name its file format uses and
// reads that name back; what else is read, and how leniently, is in the table.
TEST(OperationRecordsJson, ClosedSetsReadAndPrintTheirNames) {
    // Prints each member and parses the result back. The members are listed by hand, so a new one
    // is covered only once it is added to its loop.
    for (StepType t :
         {StepType::ShrinkSourcePartition, StepType::MigrateSourcePartitionFiles, StepType::DeleteSourcePartition,
          StepType::MovePartitionLeft, StepType::MovePartitionRight, StepType::ExtendTargetPartition})
        EXPECT_EQ(parseStepType(stepTypeName(t)), t) << stepTypeName(t);
    for (OperationScenario s :
         {OperationScenario::SystemExpandPartition, OperationScenario::SystemExpandUnallocated,
          OperationScenario::SystemExpandPartitionMigration, OperationScenario::PartitionSpaceRelease})
        EXPECT_EQ(parseOperationScenario(operationScenarioName(s)), s) << operationScenarioName(s);
    for (MoveDirection d : {MoveDirection::Left, MoveDirection::Right})
        EXPECT_EQ(parseMoveDirection(moveDirectionName(d)), d) << moveDirectionName(d);

    // Step types match exactly, as the executor always did; scenarios and
    // directions after trimming and lower-casing.
    EXPECT_EQ(parseStepType("Move_Partition_Left"), std::nullopt);
    EXPECT_EQ(parseStepType(" move_partition_left"), std::nullopt);
    EXPECT_EQ(parseStepType(""), std::nullopt);
    // Trimming removes the tab as well as the space, and lower-casing then gives
    // "partition_space_release". Only a complete name matches after that: " Expand" becomes
    // "expand" and is refused, and a text of blanks alone becomes empty and is refused too.
    EXPECT_EQ(parseOperationScenario(" Partition_Space_Release\t"), OperationScenario::PartitionSpaceRelease);
    EXPECT_EQ(parseOperationScenario(" Expand"), std::nullopt);
    EXPECT_EQ(parseOperationScenario(" \t "), std::nullopt);
    EXPECT_EQ(parseMoveDirection("  Right "), MoveDirection::Right);
    EXPECT_EQ(parseMoveDirection("Left"), MoveDirection::Left);
    EXPECT_EQ(parseMoveDirection("up"), std::nullopt);
    EXPECT_EQ(parseMoveDirection(""), std::nullopt);
}

// A name outside its set, or spelt loosely, is kept as written: the step and
// the request are refused later by that text, and files that echo them keep
// their bytes.
TEST(OperationRecordsJson, NamesOutsideTheSetAreKeptAsWritten) {
    // Keys stand in the writer's order, and `diskNumber` is present because a step writes it even
    // at 0. Without both, the byte comparison at the end of this step's checks would fail for
    // reasons unrelated to names.
    const std::string stepJson =
        R"({"index":2,"type":"Move_Partition_Right","diskNumber":0,"direction":" LEFT ","moveOffsetBytes":512})";
    auto step = readText<SystemExpandPlanStep>(stepJson);
    ASSERT_TRUE(step) << step.error().text();
    // The capitals keep this from matching a step type, so `value()` is empty and the step does
    // not count as a move, although its text is preserved. The direction is read leniently: " LEFT
    // " gives `Left`, yet its text keeps the spaces and capitals.
    EXPECT_FALSE(step->Type.value());
    EXPECT_EQ(step->Type.text(), "Move_Partition_Right");
    EXPECT_FALSE(isMoveStepType(step->Type));
    EXPECT_EQ(step->Direction.value(), MoveDirection::Left);
    EXPECT_EQ(step->Direction.text(), " LEFT ");
    EXPECT_EQ(toJson(*step), stepJson);

    auto request = readText<BuildOperationPlanRequest>(R"({"scenario":" System_Expand_Unallocated "})");
    ASSERT_TRUE(request) << request.error().text();
    EXPECT_EQ(request->Scenario.value(), OperationScenario::SystemExpandUnallocated);
    // The scenario was recognised, but writing uses the original text, not the member's name, so
    // blanks and capitals survive the round trip.
    EXPECT_EQ(toJson(*request), R"({"scenario":" System_Expand_Unallocated "})");

    // Made from a member, a value carries the member's name.
    SystemExpandPlanStep made;
    // Assigning an enum member sets the text as well, so a step built in code is written with the
    // exact name that `parseStepType` accepts.
    made.Type = StepType::DeleteSourcePartition;
    made.Direction = MoveDirection::Right;
    EXPECT_EQ(made.Type.text(), "delete_source_partition");
    EXPECT_TRUE(made.Type.is(StepType::DeleteSourcePartition));
    EXPECT_EQ(made.Direction.text(), "right");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::models
