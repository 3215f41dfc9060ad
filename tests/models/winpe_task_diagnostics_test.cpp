// JSON form of the failure diagnostics the result file carries: key
// spellings, what is left out, and that present zeros and false are kept.
#include "internal/models/response/winpe_task_diagnostics.h"

#include <gtest/gtest.h>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "tests/models/json_keys.h"

namespace orlix::models {
namespace {
namespace ORLIX_UNITY_ID {

using orlix::testing::KeyCase;
using orlix::testing::respellKeys;

// Parsing ends early on a syntax error, so for well-formed text the error returned is the one from
// T::readJson. The bad-value test below relies on this when it compares messages word for word.
template <class T>
Result<T> readText(const std::string& text) {
    auto v = JsonValue::parse(text);
    if (!v) return fail(v.error());
    return T::readJson(*v);
}

// Has to match kFullDiagnosticsJson value for value. It holds two disks on purpose: one with a
// full partition list, and one where the partition query failed and only the error is known.
WinPETaskDiagnostics fullDiagnostics() {
    WinPETaskDiagnostics d;
    d.FailureStage = "building_plan";
    d.JournalPath = R"(D:\Orlix\operation_journal.json)";
    d.ErrorChain = {"build plan: target <gone>", "target <gone>"};
    WinPETaskProgress p;
    p.Stage = "building_plan";
    p.Message = "building plan";
    p.OverallPercent = 5;
    d.LastProgress = p;
    // Designated initializers must follow the order in which the members are declared, so
    // reordering the struct stops this from compiling.
    d.Runtime = WinPETaskRuntimeSnapshot{.InWinPE = true,
                                         .WorkingDirectory = R"(X:\windows\system32)",
                                         .ExecutablePath = R"(X:\orlix-winpe.exe)",
                                         .SystemRoot = R"(X:\Windows)",
                                         .TempDirectory = R"(X:\Windows\TEMP)"};
    WinPETaskRuntimeDisk disk;
    disk.DiskNumber = 0;
    disk.DiskID = "{5c1d}";
    disk.DiskPath = R"(\\?\scsi#disk)";
    disk.DiskSize = 268435456;
    disk.DiskSectorSize = 4096;
    disk.PartitionStyle = "GPT";
    // The three extents lie end to end: 1048576 + 33554432 = 34603008, where the gap starts, and
    // 34603008 + 25165824 = 59768832, where partition 2 starts. Empty strings and a false
    // IsUnallocated leave no key, so the gap is written with offset, size and isUnallocated only.
    disk.Partitions = {
        {.PartitionNumber = 1,
         .PartitionGUID = "{p1}",
         .Offset = 1048576,
         .Size = 33554432,
         .IsUnallocated = false,
         .DriveLetter = "",
         .VolumePath = R"(\\?\Volume{v1}\)"},
        {.PartitionNumber = std::nullopt,
         .PartitionGUID = "",
         .Offset = 34603008,
         .Size = 25165824,
         .IsUnallocated = true,
         .DriveLetter = "",
         .VolumePath = ""},
        {.PartitionNumber = 2,
         .PartitionGUID = "{p2}",
         .Offset = 59768832,
         .Size = 100663296,
         .IsUnallocated = false,
         .DriveLetter = "C:",
         .VolumePath = "C:"},
    };
    // Size, style and partitions stay unset, so this disk is written with just its number and the
    // error, and without an empty partitions list.
    WinPETaskRuntimeDisk broken;
    broken.DiskNumber = 1;
    broken.PartitionQueryError = "Generic failure (0x80041001)";
    d.RuntimeDisks = {disk, broken};
    d.CollectionErrors = {"query executable path: not supported"};
    return d;
}

// The j delimiter is needed because the error text ends in a parenthesis followed by a quote,
// which would close a plain R"(...)" literal too early.
const char* const kFullDiagnosticsJson =
    R"j({"failureStage":"building_plan","journalPath":"D:\\Orlix\\operation_journal.json",)j"
    R"j("errorChain":["build plan: target \u003cgone\u003e","target \u003cgone\u003e"],)j"
    R"j("lastProgress":{"stage":"building_plan","message":"building plan","overallPercent":5},)j"
    R"j("runtime":{"inWinpe":true,"workingDirectory":"X:\\windows\\system32","executablePath":"X:\\orlix-winpe.exe",)j"
    R"j("systemRoot":"X:\\Windows","tempDirectory":"X:\\Windows\\TEMP"},)j"
    R"j("runtimeDisks":[{"diskNumber":0,"diskId":"{5c1d}","diskPath":"\\\\?\\scsi#disk","diskSize":268435456,)j"
    R"j("diskSectorSize":4096,"partitionStyle":"GPT","partitions":[)j"
    R"j({"partitionNumber":1,"partitionGuid":"{p1}","offset":1048576,"size":33554432,"volumePath":"\\\\?\\Volume{v1}\\"},)j"
    R"j({"offset":34603008,"size":25165824,"isUnallocated":true},)j"
    R"j({"partitionNumber":2,"partitionGuid":"{p2}","offset":59768832,"size":100663296,"driveLetter":"C:","volumePath":"C:"}]},)j"
    R"j({"diskNumber":1,"partitionQueryError":"Generic failure (0x80041001)"}],)j"
    R"j("collectionErrors":["query executable path: not supported"]})j";

TEST(WinPETaskDiagnosticsJson, WrittenByteForByteAndReadBack) {
    const WinPETaskDiagnostics d = fullDiagnostics();
    EXPECT_EQ(toJson(d), kFullDiagnosticsJson);

    // Reads the fixed literal and not the output of toJson, so a mistake made the same way in
    // writer and reader cannot cancel out.
    auto back = readText<WinPETaskDiagnostics>(kFullDiagnosticsJson);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, d);

    for (KeyCase c : {KeyCase::Upper, KeyCase::Lower, KeyCase::Alternating}) {
        // Only the keys may change here: values such as "GPT" and the paths must keep their case,
        // or the comparison with d would fail.
        auto respelled = readText<WinPETaskDiagnostics>(respellKeys(std::string(kFullDiagnosticsJson), c));
        ASSERT_TRUE(respelled) << respelled.error().text();
        EXPECT_EQ(*respelled, d) << static_cast<int>(c);
    }
}

TEST(WinPETaskDiagnosticsJson, EmptyAndAbsentFieldsAreLeftOutButPresentZerosStay) {
    // InWinPE is optional, so false and absent are different states. This sets it apart from a
    // partition's IsUnallocated, whose false is not written.
    WinPETaskRuntimeSnapshot outsideWinPE;
    outsideWinPE.InWinPE = false;  // known and false: written, not left out
    WinPETaskRuntimeDisk diskZeros;
    diskZeros.DiskNumber = 0;
    diskZeros.DiskSize = 0;
    diskZeros.DiskSectorSize = 0;
    WinPETaskRuntimePartition partitionZeros;
    partitionZeros.PartitionNumber = 0;
    partitionZeros.Offset = 0;
    partitionZeros.Size = 0;
    // Both members are present but hold nothing. An empty runtime becomes {}, while an empty
    // progress still writes "stage", because that key is not subject to the left-out rule.
    WinPETaskDiagnostics emptyParts;
    emptyParts.LastProgress = WinPETaskProgress{};
    emptyParts.Runtime = WinPETaskRuntimeSnapshot{};

    struct Case {
        const char* name;
        std::string got;
        const char* want;
    };
    const Case cases[] = {
        {"empty diagnostics", toJson(WinPETaskDiagnostics{}), "{}"},
        {"empty snapshot", toJson(WinPETaskRuntimeSnapshot{}), "{}"},
        {"outside WinPE", toJson(outsideWinPE), R"({"inWinpe":false})"},
        {"empty disk", toJson(WinPETaskRuntimeDisk{}), "{}"},
        {"disk zeros", toJson(diskZeros), R"({"diskNumber":0,"diskSize":0,"diskSectorSize":0})"},
        {"empty partition", toJson(WinPETaskRuntimePartition{}), "{}"},
        {"partition zeros", toJson(partitionZeros), R"({"partitionNumber":0,"offset":0,"size":0})"},
        {"empty runtime and progress are still present", toJson(emptyParts),
         R"({"lastProgress":{"stage":""},"runtime":{}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

    // Present zeros and false survive a round trip.
    for (const WinPETaskRuntimeDisk& d : {diskZeros, WinPETaskRuntimeDisk{}}) {
        // The default disk is in the list as well as the one with zeros: a reader that turned a
        // missing key into 0 would pass the first and fail the second.
        auto back = readText<WinPETaskRuntimeDisk>(toJson(d));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, d);
    }
    auto snapshot = readText<WinPETaskRuntimeSnapshot>(toJson(outsideWinPE));
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    EXPECT_EQ(*snapshot, outsideWinPE);
}

TEST(WinPETaskDiagnosticsJson, OnlyTheFileFormatSpellingsAreWritten) {
    const std::string text = toJson(fullDiagnostics());
    // The search strings include the quotes, so a hit is a whole key and not a part of a longer
    // one.
    for (const char* key : {R"("inWinpe")", R"("diskId")", R"("partitionGuid")"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    for (const char* key : {R"("inWinPE")", R"("diskID")", R"("partitionGUID")"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;

    // Readers that wrote the Go field names are still understood.
    auto snapshot = readText<WinPETaskRuntimeSnapshot>(R"({"inWinPE":false,"unknown":1})");
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    // "inWinPE" differs from the written "inWinpe" in letter case alone, so case-blind key
    // matching is enough to accept it. The unknown key beside it is skipped without an error.
    EXPECT_EQ(snapshot->InWinPE, std::optional<bool>(false));
}

TEST(WinPETaskDiagnosticsJson, NullsAndBadValues) {
    // null leaves a field as it was (absent).
    auto d = readText<WinPETaskDiagnostics>(R"({"runtime":null,"lastProgress":null,"runtimeDisks":null})");
    ASSERT_TRUE(d) << d.error().text();
    // Comparing the whole record also shows that a null list reads as an empty one.
    EXPECT_EQ(*d, WinPETaskDiagnostics{});

    struct Case {
        const char* text;
        const char* want;
    };
    // The message names the innermost record and its key, not the path from the top: a bad value
    // under "runtime" is reported as WinPETaskRuntimeSnapshot.inWinpe. A number that does not fit
    // is quoted with its value, as with -1, while other mismatches name only the JSON kind.
    const Case cases[] = {
        {R"({"runtime":{"inWinpe":"yes"}})",
         "json: cannot unmarshal string into Go struct field WinPETaskRuntimeSnapshot.inWinpe of type bool"},
        {R"({"runtimeDisks":[{"diskNumber":-1}]})",
         "json: cannot unmarshal number -1 into Go struct field WinPETaskRuntimeDisk.diskNumber of type uint32"},
        {R"({"runtimeDisks":[{"partitions":{}}]})",
         "json: cannot unmarshal object into Go struct field WinPETaskRuntimeDisk.partitions of type "
         "[]models.WinPETaskRuntimePartition"},
        {R"({"errorChain":"one"})",
         "json: cannot unmarshal string into Go struct field WinPETaskDiagnostics.errorChain of type []string"},
    };
    for (const Case& c : cases) {
        auto r = readText<WinPETaskDiagnostics>(c.text);
        // The error may be read only when the Result failed, so an unexpected success has to stop
        // the test before the next line.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.want) << c.text;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::models
