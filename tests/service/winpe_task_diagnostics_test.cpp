// Failure diagnostics: the error chain as a list of distinct texts, and the
// environment and disk snapshot collected on a lab at failure time.
#include "internal/service/task/winpe_task_diagnostics.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "tests/service/lab_fixture.h"

namespace orlix::service {
namespace {
namespace ORLIX_UNITY_ID {

using models::WinPETaskProgress;
using models::WinPETaskRuntimeDisk;
using models::WinPETaskRuntimePartition;
using namespace orlix::service::testing;

// Checks how an error tree is flattened into distinct texts, how the runtime environment and disks
// are collected from a lab, and how both are joined into the diagnostics of a failed task.
// Collection does not stop at a failing probe: the failure becomes a text in the result, the
// matching field stays empty and the other probes still run. The collector takes no arguments and
// reads the platform that is currently bound, so each test sets up its lab, and where needed a
// wrapper around it, before calling. Disk errors go to the common error list, partition errors to
// the disk they belong to.
constexpr uint64_t MiB = 1048576;

// The walk is depth first: a text comes before what it wraps, and one branch is finished before
// the next begins. Texts are trimmed before they are compared, and blank ones are skipped.
TEST(FlattenErrorChain, DistinctTextsOutermostFirst) {
    const Error provider = Error::make("Generic failure (0x80041001)");
    const Error inWinPE = errorf("resolve WinPE result path in WinPE: %w", provider);
    const Error journal = errorf("resolve WinPE task journal path: %w", inWinPE);

    // The padding disappears before the comparison, so this counts as the same text as the plain
    // "disk busy" below.
    const Error inner = Error::make("  disk busy \n");
    const Error sameText = Error::wrapping("disk busy", {Error::make("lock volume D:")});
    const Error repeated = errorf("step failed: %w", Error::wrapping("step failed", {sameText}));

    const Error left = errorf("shrink: %w", Error::make("access denied"));
    const Error right = errorf("delete: %w", Error::make("access denied"));
    // Both branches end in "access denied". It is listed under the shrink branch and not again
    // under delete; a walk level by level would put the delete text ahead of it.
    const Error joined = Error::join({left, right});

    // The blank member adds no entry of its own, and the join around it trims to the same text as
    // the plan error, so the two give one line.
    const Error nested = errorf("run task: %w", Error::join({errorf("plan: %w", joined), Error::make("")}));

    struct Case {
        const char* name;
        std::optional<Error> err;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"no error", std::nullopt, {}},
        {"single text", Error::make("  operation requires WinPE  "), {"operation requires WinPE"}},
        {"blank text", Error::make(" \t"), {}},
        {"wrapping chain",
         journal,
         {"resolve WinPE task journal path: resolve WinPE result path in WinPE: Generic failure (0x80041001)",
          "resolve WinPE result path in WinPE: Generic failure (0x80041001)", "Generic failure (0x80041001)"}},
        // A repeated text is listed once, but what it wraps is still walked.
        {"duplicate texts", Error::wrapping("disk busy", {inner, sameText}), {"disk busy", "lock volume D:"}},
        {"duplicate wrapper text",
         repeated,
         {"step failed: step failed", "step failed", "disk busy", "lock volume D:"}},
        {"joined errors",
         joined,
         {"shrink: access denied\ndelete: access denied", "shrink: access denied", "access denied",
          "delete: access denied"}},
        {"nested join",
         nested,
         {"run task: plan: shrink: access denied\ndelete: access denied",
          "plan: shrink: access denied\ndelete: access denied", "shrink: access denied\ndelete: access denied",
          "shrink: access denied", "access denied", "delete: access denied"}},
    };
    for (const Case& c : cases) {
        // A missing error is passed as a null pointer and must give an empty list.
        const std::vector<std::string> got = flattenErrorChain(c.err ? &*c.err : nullptr);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(FlattenErrorChain, DeepAndHeavilySharedChains) {
    // No depth limit: the walk reaches the root cause of a long chain. (Kept
    // to a depth the error's own destructor can release.)
    Error deep = Error::make("root cause");
    // The outermost layer is 3000 % 3 = 0, followed by 2999 % 3 = 2 and 2998 % 3 = 1, which gives
    // the order 0, 2, 1. The other 2997 layers repeat those texts, and the root cause is found
    // only by walking through them all.
    for (int i = 1; i <= 3000; ++i) deep = Error::wrapping("layer " + std::to_string(i % 3), {deep});
    EXPECT_EQ(flattenErrorChain(&deep), (std::vector<std::string>{"layer 0", "layer 2", "layer 1", "root cause"}));

    // Each level joins the previous one twice; walking every path would take
    // 2^64 visits.
    Error shared = Error::make("leaf");
    // Copies of an Error must share their contents, or building this would already double in size
    // each round. The walk cannot stop at a repeated text either, since what it wraps still
    // counts, so it has to recognise nodes it has already visited.
    for (int i = 0; i < 64; ++i) shared = Error::wrapping("level", {shared, shared});
    EXPECT_EQ(flattenErrorChain(&shared), (std::vector<std::string>{"level", "leaf"}));
}

WinPETaskRuntimePartition partition(uint32_t number, std::string guid, uint64_t offset, uint64_t size,
                                    std::string letter, std::string volumePath) {
    WinPETaskRuntimePartition p;
    p.PartitionNumber = number;
    p.PartitionGUID = std::move(guid);
    p.Offset = offset;
    p.Size = size;
    p.DriveLetter = std::move(letter);
    p.VolumePath = std::move(volumePath);
    return p;
}

// Number, GUID, letter and path stay at their defaults, because a gap between partitions has none
// of them.
WinPETaskRuntimePartition freeExtent(uint64_t offset, uint64_t size) {
    WinPETaskRuntimePartition p;
    p.Offset = offset;
    p.Size = size;
    p.IsUnallocated = true;
    return p;
}

// Two disks: 512-byte logical and 4096-byte physical sectors with a 24 MiB
// gap between two partitions, and a disk with 4096-byte logical sectors.
constexpr const char* kTwoDisksRecipe = R"({
  "disks": [
    { "size": "256MiB", "logicalSectorSize": 512, "physicalSectorSize": 4096,
      "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000d001",
      "partitions": [
        { "type": "efi", "size": "32MiB", "guid": "{d1d1d1d1-0000-4000-8000-000000000001}", "content": "none",
          "volume": { "fileSystem": "FAT32", "guid": "{a1a1a1a1-0000-4000-8000-000000000001}", "usedBytes": "2MiB" } },
        { "type": "basic", "gapBefore": "24MiB", "size": "96MiB", "guid": "{D1D1D1D1-0000-4000-8000-000000000002}",
          "volume": { "letter": "c", "usedBytes": "48MiB", "windows": true } } ] },
    { "size": "64MiB", "logicalSectorSize": 4096, "physicalSectorSize": 4096,
      "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000d002",
      "partitions": [
        { "type": "basic", "size": "62MiB", "guid": "{d2d2d2d2-0000-4000-8000-000000000001}",
          "volume": { "letter": "E", "usedBytes": "1MiB" } } ] } ] })";

TEST(WinPETaskRuntimeDiagnostics, EnvironmentAndEveryDiskOnALab) {
    PlanningLab lab(kTwoDisksRecipe);
    ASSERT_NE(lab.machine(), nullptr);

    const winPETaskRuntimeDiagnostics got = collectWinPETaskRuntimeDiagnostics();
    // The message is evaluated only when the check fails, and then the list has a first element.
    EXPECT_TRUE(got.Errors.empty()) << got.Errors.front();
    // The optional keeps three answers apart: inside WinPE, outside it, and not known.
    EXPECT_EQ(got.Runtime.InWinPE, std::optional<bool>(true));
    EXPECT_EQ(got.Runtime.SystemRoot, R"(X:\Windows)");
    EXPECT_EQ(got.Runtime.TempDirectory, R"(X:\Windows\TEMP)");
    EXPECT_EQ(got.Runtime.WorkingDirectory, R"(X:\windows\system32)");
    EXPECT_EQ(got.Runtime.ExecutablePath, R"(X:\Windows\System32\orlix-winpe.exe)");

    ASSERT_EQ(got.Disks.size(), 2u) << indentedJson(got.Disks);
    const WinPETaskRuntimeDisk& d0 = got.Disks[0];
    EXPECT_EQ(d0.DiskNumber, std::optional<uint32_t>(0));
    // The recipe gives this GUID without braces; the snapshot reports it with them.
    EXPECT_EQ(d0.DiskID, "{5c1d3e6f-0a2b-4c3d-8e9f-00000000d001}");
    EXPECT_NE(d0.DiskPath.find("scsi#disk"), std::string::npos) << d0.DiskPath;
    EXPECT_EQ(d0.DiskSize, std::optional<uint64_t>(256 * MiB));
    EXPECT_EQ(d0.DiskSectorSize, std::optional<uint32_t>(4096));  // 512 logical, 4096 physical
    EXPECT_EQ(d0.PartitionStyle, "GPT");
    EXPECT_EQ(d0.PartitionQueryError, "");

    // The backup GPT takes the last 33 sectors of 512 bytes: 32 for the partition entries and one
    // for the header.
    const uint64_t usableEnd = 256 * MiB - 33 * 512;  // the backup GPT is not free space
    // Offsets add up from 1 MiB: the first partition ends at 33, the gap of 24 ends at 57, and the
    // second partition of 96 ends at 153, where the tail begins. The 1 MiB in front is not listed.
    // A volume without a letter is named by its volume GUID path, while the letter "c" becomes
    // "C:", and the GUID written in capitals comes back in lower case.
    const std::vector<WinPETaskRuntimePartition> want0 = {
        partition(1, "{d1d1d1d1-0000-4000-8000-000000000001}", MiB, 32 * MiB, "",
                  R"(\\?\Volume{a1a1a1a1-0000-4000-8000-000000000001}\)"),
        freeExtent(33 * MiB, 24 * MiB),
        partition(2, "{d1d1d1d1-0000-4000-8000-000000000002}", 57 * MiB, 96 * MiB, "C:", "C:"),
        freeExtent(153 * MiB, usableEnd - 153 * MiB),
    };
    EXPECT_EQ(d0.Partitions, want0) << indentedJson(d0);

    const WinPETaskRuntimeDisk& d1 = got.Disks[1];
    EXPECT_EQ(d1.DiskNumber, std::optional<uint32_t>(1));
    EXPECT_EQ(d1.DiskSectorSize, std::optional<uint32_t>(4096));
    // The partition runs from 1 MiB to 63 MiB of 64, so less than 1 MiB remains before the backup
    // GPT, and that tail is not listed as free.
    ASSERT_EQ(d1.Partitions.size(), 1u) << indentedJson(d1);
    EXPECT_EQ(d1.Partitions[0].DriveLetter, "E:");
    EXPECT_EQ(d1.Partitions[0].Offset, std::optional<uint64_t>(MiB));
    EXPECT_FALSE(d1.Partitions[0].IsUnallocated);
}

TEST(WinPETaskRuntimeDiagnostics, OutsideWinPEInWinpeIsFalseNotLeftOut) {
    PlanningLab lab(R"({ "machine": { "winpe": false },
  "disks": [ { "size": "64MiB", "partitions": [
      { "type": "basic", "size": "32MiB", "volume": { "letter": "C", "usedBytes": "8MiB", "windows": true } } ] } ] })");
    ASSERT_NE(lab.machine(), nullptr);

    const winPETaskRuntimeDiagnostics got = collectWinPETaskRuntimeDiagnostics();
    EXPECT_TRUE(got.Errors.empty());
    EXPECT_EQ(got.Runtime.InWinPE, std::optional<bool>(false));
    // False is a real answer and must appear in the JSON; leaving it out would make it look like a
    // failed probe.
    EXPECT_NE(toJson(got.Runtime).find(R"("inWinpe":false)"), std::string::npos) << toJson(got.Runtime);
}

TEST(WinPETaskRuntimeDiagnostics, QueryFaultsAreRecordedNotReturned) {
    {
        // The inner blocks end each lab before the next is built, so the disk fault here cannot
        // reach the second part.
        PlanningLab lab(R"({ "disks": [ { "size": "64MiB" } ],
  "faults": [ { "kind": "query", "class": "MSFT_Disk", "message": "provider offline" } ] })");
        ASSERT_NE(lab.machine(), nullptr);
        const winPETaskRuntimeDiagnostics got = collectWinPETaskRuntimeDiagnostics();
        ASSERT_FALSE(got.Errors.empty());
        // Disks are queried after the environment, so their error is the last one, whatever the
        // earlier probes added.
        EXPECT_EQ(got.Errors.back(), "query runtime disks: provider offline");
        EXPECT_TRUE(got.Disks.empty());
        EXPECT_EQ(got.Runtime.InWinPE, std::optional<bool>(true));  // the rest is still collected
    }
    {
        // A failing partition query marks each disk but keeps the disk listed.
        PlanningLab lab(R"({ "disks": [ { "size": "64MiB", "partitions": [ { "type": "basic", "size": "8MiB" } ] },
                                 { "size": "64MiB" } ],
  "faults": [ { "kind": "query", "class": "MSFT_Partition", "message": "partition provider offline" } ] })");
        ASSERT_NE(lab.machine(), nullptr);
        const winPETaskRuntimeDiagnostics got = collectWinPETaskRuntimeDiagnostics();
        // The partition failure is kept on each disk and does not appear in the common list, so a
        // reader of Errors alone would miss it.
        EXPECT_TRUE(got.Errors.empty());
        ASSERT_EQ(got.Disks.size(), 2u);
        for (const WinPETaskRuntimeDisk& d : got.Disks) {
            EXPECT_EQ(d.PartitionQueryError, "partition provider offline");
            EXPECT_TRUE(d.Partitions.empty());
            // The size comes from the disk query, which still works, and so survives the partition
            // failure.
            EXPECT_EQ(d.DiskSize, std::optional<uint64_t>(64 * MiB));
        }
    }
}

// The lab's system, with the working folder and executable path broken.
class BrokenFoldersSystem : public platform::System {
public:
    // Only a reference is kept, so the wrapped system must outlive this object. Every call except
    // the two folder queries below is passed through unchanged.
    explicit BrokenFoldersSystem(platform::System& inner) : inner_(inner) {}
    bool registryKeyExists(std::string_view k) override { return inner_.registryKeyExists(k); }
    std::optional<std::string> environment(std::string_view n) override { return inner_.environment(n); }
    Result<std::string> localAppDataFolder() override { return inner_.localAppDataFolder(); }
    Result<std::string> workingFolder() override { return fail(Error::make("The handle is invalid. (6)")); }
    Result<std::string> executablePath() override { return fail(Error::make("Access is denied. (5)")); }
    Result<std::string> system32Folder() override { return inner_.system32Folder(); }
    Result<platform::ProcessResult> runProgram(std::string_view p, const std::vector<std::string>& a,
                                               std::chrono::milliseconds t) override {
        return inner_.runProgram(p, a, t);
    }
    Status exitWindows(uint32_t f, uint32_t r) override { return inner_.exitWindows(f, r); }

private:
    platform::System& inner_;
};

// Passes everything to the wrapped platform except system(), which returns the member with the two
// failing queries. That member wraps the inner platform's own system, so environment reads and the
// other system calls still reach the lab.
class BrokenFoldersPlatform : public platform::Platform {
public:
    explicit BrokenFoldersPlatform(platform::Platform& inner) : inner_(inner), system_(inner.system()) {}
    platform::WmiClient& wmi() override { return inner_.wmi(); }
    platform::Automation& automation() override { return inner_.automation(); }
    platform::Devices& devices() override { return inner_.devices(); }
    platform::FileSystem& files() override { return inner_.files(); }
    platform::System& system() override { return system_; }
    platform::Network& network() override { return inner_.network(); }

private:
    platform::Platform& inner_;
    BrokenFoldersSystem system_;
};

TEST(WinPETaskRuntimeDiagnostics, CollectionErrorsInProbeOrder) {
    PlanningLab lab(R"({ "disks": [ { "size": "64MiB" } ],
  "faults": [ { "kind": "query", "class": "MSFT_Disk", "message": "provider offline" } ] })");
    ASSERT_NE(lab.machine(), nullptr);
    BrokenFoldersPlatform broken(*lab.machine());
    // Binds the wrapper in place of the lab's machine until the test ends. Locals are destroyed in
    // reverse order, so the binding goes first, then the wrapper, then the lab it refers to;
    // declaring them in another order would leave a dangling reference.
    platform::ScopedPlatform bind(broken);

    const winPETaskRuntimeDiagnostics got = collectWinPETaskRuntimeDiagnostics();
    // The count is exact: the three broken probes are the only ones to fail, and the list keeps
    // the order in which they ran.
    ASSERT_EQ(got.Errors.size(), 3u);
    EXPECT_EQ(got.Errors[0], "query working directory: The handle is invalid. (6)");
    EXPECT_EQ(got.Errors[1], "query executable path: Access is denied. (5)");
    EXPECT_EQ(got.Errors[2], "query runtime disks: provider offline");
    // A failed probe leaves its field empty and its error in the list, while SystemRoot below is
    // still filled.
    EXPECT_EQ(got.Runtime.WorkingDirectory, "");
    EXPECT_EQ(got.Runtime.ExecutablePath, "");
    EXPECT_EQ(got.Runtime.SystemRoot, R"(X:\Windows)");
}

TEST(BuildWinPETaskDiagnostics, StageJournalChainAndSnapshot) {
    PlanningLab lab(R"({ "disks": [ { "size": "64MiB" } ],
  "faults": [ { "kind": "query", "class": "MSFT_Disk", "message": "provider offline" } ] })");
    ASSERT_NE(lab.machine(), nullptr);

    const Error taskErr = errorf("build plan: %w", Error::make("target partition not found"));
    // Diagnostics need both an input and an error; with either one missing the result is empty.
    EXPECT_FALSE(buildWinPETaskDiagnostics(nullptr, &taskErr));
    winPETaskDiagnosticsInput noFailure;
    noFailure.Stage = "building_plan";
    EXPECT_FALSE(buildWinPETaskDiagnostics(&noFailure, nullptr));

    struct Case {
        const char* name;
        const char* stage;
        std::optional<std::string> progressStage;
        std::string wantStage;
    };
    const Case cases[] = {
        {"no progress", "loading_task", std::nullopt, "loading_task"},
        {"progress names the stage", "validating_environment", "building_plan", "building_plan"},
        {"blank progress stage", "validating_environment", " \t", "validating_environment"},
        // Only the blank check trims; the stage is kept as reported.
        {"padded progress stage", "loading_task", " executing_plan ", " executing_plan "},
    };
    for (const Case& c : cases) {
        winPETaskDiagnosticsInput input;
        input.Stage = c.stage;
        // The last progress decides the failure stage when its own stage is not blank, since it
        // may be further along than the input's: "building_plan" replaces
        // "validating_environment". With no progress, or a stage of only spaces and tabs, the
        // input's stage remains.
        if (c.progressStage) {
            WinPETaskProgress p;
            p.Stage = *c.progressStage;
            p.Message = "building operation plan";
            p.OverallPercent = 3;
            input.LastProgress = p;
        }
        // The journal path is trimmed at both ends, unlike the stage, whose padding is kept.
        input.JournalPath = "  D:\\Orlix\\operation_journal.json \n";
        auto d = buildWinPETaskDiagnostics(&input, &taskErr);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->FailureStage, c.wantStage) << c.name;
        EXPECT_EQ(d->JournalPath, R"(D:\Orlix\operation_journal.json)") << c.name;
        // The progress is stored as it was received, even when its blank stage was passed over for
        // FailureStage.
        EXPECT_EQ(d->LastProgress, input.LastProgress) << c.name;
        // The chain is the flattened task error, so the full text comes first and the cause
        // follows.
        EXPECT_EQ(d->ErrorChain,
                  (std::vector<std::string>{"build plan: target partition not found", "target partition not found"}))
            << c.name;
        ASSERT_TRUE(d->Runtime) << c.name;
        EXPECT_EQ(d->Runtime->InWinPE, std::optional<bool>(true)) << c.name;
        // The disk query failed: no disks, and the reason is the last collection error.
        EXPECT_TRUE(d->RuntimeDisks.empty()) << c.name;
        ASSERT_FALSE(d->CollectionErrors.empty()) << c.name;
        EXPECT_EQ(d->CollectionErrors.back(), "query runtime disks: provider offline") << c.name;
        const std::string json = toJson(*d);
        // An empty disk list is left out of the JSON altogether, so the collection error is what
        // tells a reader why there are no disks.
        EXPECT_EQ(json.find("runtimeDisks"), std::string::npos) << json;
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::service
