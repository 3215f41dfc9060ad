// The disks in a failed run's diagnostics are the disks as they are after
// the failure: the same as `orlix-lab show --json` of the lab at that moment,
// read by a separate process that shares no code path with the provider
// queries beyond the image bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "internal/base/text.h"

#include "tests/e2e/e2e_fixture.h"
#include "tests/test_support.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* guidC = "{e2e00000-0000-4000-8000-00000000040c}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-00000000040d}";

// D of 48 MiB shrinks by 8 MiB, then its move breaks at the fourth device
// write: the shrink has changed the layout, the move has not committed.
std::string recipe() {
    return format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "128MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2e4", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "48MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ],
  "faults": [ { "kind": "deviceWrite", "disk": 0, "afterWrites": 3 } ] })",
                  guidC, guidD);
}

std::string showJson(const std::filesystem::path& dir) {
    const std::string command = format("%s/tools/lab/orlix-lab show '%s' --json", orlixBinaryDir(), dir.string());
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

uint64_t number(const JsonValue& v, std::string_view key) {
    auto m = v.member(key);
    if (!m) return UINT64_MAX;
    auto n = m->asUnsigned(key, "uint64", UINT64_MAX);
    return n ? *n : UINT64_MAX;
}

std::string text(const JsonValue& v, std::string_view key) {
    auto m = v.member(key);
    if (!m) return "";
    auto t = m->asText(key);
    return t ? *t : "";
}

TEST(Diagnostics, DisksAreTheLabAsShownAfterTheFailure) {
    E2ELab lab(recipe());
    ASSERT_TRUE(lab.ok());
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    ASSERT_EQ(run.exitCode, 1) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result && result->Diagnostics);
    const auto& diagnostics = *result->Diagnostics;
    EXPECT_EQ(diagnostics.FailureStage, "executing_plan");
    // The chain from the outermost text to the device's own, each distinct
    // and each the tail of the one before.
    const auto& chain = diagnostics.ErrorChain;
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain.front(), result->Error);
    for (size_t i = 1; i < chain.size(); ++i) {
        EXPECT_NE(chain[i], chain[i - 1]);
        EXPECT_TRUE(chain[i - 1].ends_with(chain[i])) << chain[i - 1] << " / " << chain[i];
    }
    EXPECT_TRUE(chain.back().starts_with("WriteFile \\\\.\\PhysicalDrive0 at ")) << chain.back();
    // Written once without diagnostics, then again with them.
    size_t resultWrites = 0;
    for (const std::string& line : lab.machine().events())
        if (line.find("\"file.create\"") != std::string::npos && line.find("operation_result.json") != std::string::npos)
            ++resultWrites;
    EXPECT_EQ(resultWrites, 2u);

    const auto& disks = result->Diagnostics->RuntimeDisks;

    auto shown = JsonValue::parse(showJson(lab.dir()));
    ASSERT_TRUE(shown) << "orlix-lab show --json gave no JSON";
    auto shownDisks = shown->member("disks");
    ASSERT_TRUE(shownDisks);
    const std::vector<JsonValue> shownList = shownDisks->elements();
    ASSERT_EQ(disks.size(), shownList.size());

    for (size_t i = 0; i < disks.size(); ++i) {
        const auto& d = disks[i];
        const JsonValue& s = shownList[i];
        SCOPED_TRACE(format("disk %d", i));
        EXPECT_EQ(d.DiskNumber.value_or(UINT32_MAX), number(s, "number"));
        EXPECT_EQ(d.DiskPath, text(s, "devicePath"));
        EXPECT_EQ(d.DiskSize.value_or(0), number(s, "size"));
        EXPECT_EQ(d.PartitionStyle, text(s, "partitionStyle"));
        EXPECT_TRUE(equalFoldAscii(d.DiskID, text(s, "guid"))) << d.DiskID << " vs " << text(s, "guid");
        EXPECT_TRUE(d.PartitionQueryError.empty()) << d.PartitionQueryError;

        // Partitions: the same ones, at the same places, with the same volumes.
        std::vector<JsonValue> shownParts;
        std::vector<std::pair<uint64_t, uint64_t>> shownGaps;
        const auto extents = s.member("extents");
        ASSERT_TRUE(extents);
        for (const JsonValue& e : extents->elements()) {
            if (text(e, "kind") == "partition")
                shownParts.push_back(e);
            else
                shownGaps.emplace_back(number(e, "offset"), number(e, "size"));
        }
        std::vector<const models::WinPETaskRuntimePartition*> parts;
        for (const auto& p : d.Partitions)
            if (!p.IsUnallocated) parts.push_back(&p);
        ASSERT_EQ(parts.size(), shownParts.size());
        for (size_t k = 0; k < parts.size(); ++k) {
            const auto& p = *parts[k];
            const JsonValue& e = shownParts[k];
            SCOPED_TRACE(p.PartitionGUID);
            EXPECT_EQ(p.PartitionNumber.value_or(UINT32_MAX), number(e, "partitionNumber"));
            EXPECT_TRUE(equalFoldAscii(p.PartitionGUID, text(e, "guid")));
            EXPECT_EQ(p.Offset.value_or(0), number(e, "offset"));
            EXPECT_EQ(p.Size.value_or(0), number(e, "size"));
            const auto volume = e.member("volume");
            const std::string letter = volume ? text(*volume, "driveLetter") : "";
            EXPECT_EQ(p.DriveLetter, letter.empty() ? "" : letter + ":");
            // A volume is named by its letter when it has one.
            EXPECT_EQ(p.VolumePath, !letter.empty() ? letter + ":" : volume ? text(*volume, "path") : "");
        }
        // Free space: every extent the diagnostics list lies inside a gap the
        // lab shows (the provider hides gaps too small to use).
        size_t freeExtents = 0;
        for (const auto& p : d.Partitions) {
            if (!p.IsUnallocated) continue;
            ++freeExtents;
            const uint64_t start = p.Offset.value_or(0), end = start + p.Size.value_or(0);
            bool inside = false;
            for (const auto& [gapStart, gapSize] : shownGaps) inside |= start >= gapStart && end <= gapStart + gapSize;
            EXPECT_TRUE(inside) << "free extent at " << start << " of " << p.Size.value_or(0) << " bytes";
        }
        EXPECT_GE(freeExtents, 1u) << "the shrink left 8 MiB free behind D";
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
