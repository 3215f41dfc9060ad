// Moves that copy only what the file system uses, end to end: real NTFS and
// FAT volumes, some nearly empty and some nearly full, some of their files
// fragmented, moved left and right, overlapping their old place and not. After each run the moved file system
// passes its own tool's check, every file reads back with its recorded hash,
// and the bytes the move wrote (from the lab's event log) are exactly the
// runs its allocation gives: the clusters in use, everything outside the
// cluster heap and the small holes folded in, never less than what is in use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/engine/v1/move_copy_runs.h"
#include "internal/platform/lab/fat_volume.h"
#include "internal/platform/lab/ntfs_volume.h"
#include "internal/platform/lab/volume_allocation.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/fragmented_files.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;

constexpr const char* guidC = "{f6000000-0000-4000-8000-00000000000c}";
constexpr const char* guidM = "{f6000000-0000-4000-8000-00000000000e}";
constexpr const char* guidD = "{f6000000-0000-4000-8000-00000000000d}";

// Files of many sizes adding up to about `total` bytes.
std::string filesOf(uint64_t total) {
    static constexpr uint64_t sizes[] = {3000, 70000, 4096, 900000, 12345, 250000, 1, 600000};
    std::string out;
    uint64_t sum = 0;
    for (int i = 0; sum < total; ++i) {
        const uint64_t n = std::min(sizes[i % 8] * (1 + i / 8), total - sum);
        out += format(R"(%s{ "path": "d%d\\f%d.bin", "size": %d })", out.empty() ? "" : ", ", i % 3, i, n);
        sum += n;
    }
    return out;
}

std::string part(const char* guid, std::string_view content, std::string_view size, std::string_view letter,
                 const std::string& files, std::string_view extra = "") {
    std::string fs = content == "fat" ? R"("fileSystem": "FAT32", "usedBytes": "1MiB", )" : "";
    if (letter == "C") fs += R"("windows": true, )";
    return format(R"({ "type": "basic", "size": "%s", "guid": "%s", "content": "%s"%s,
        "volume": { "letter": "%s", %s"files": [ %s ] } })",
                  size, guid, content, extra, letter, fs, files);
}

std::string recipe(const std::string& parts) {
    return format(R"({ "machine": { "winpe": true },
  "disks": [ { "size": "112MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000f600", "isBoot": true, "isSystem": true,
    "partitions": [ { "type": "efi", "size": "4MiB", "content": "none" }, %s ] } ] })",
                  parts);
}

// The recorded files of a partition's file system.
std::vector<std::pair<std::string, std::string>> recordedFiles(E2ELab& lab, std::string_view guid) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto config = nlohmann::json::parse(readFileBytes(lab.dir() / "lab.json"));
    for (const auto& r : config["contents"])
        if (r.value("partitionGuid", "") == guid && r.contains("path") && !r["path"].get<std::string>().empty())
            out.emplace_back(r["path"].get<std::string>(), r["sha256"].get<std::string>());
    return out;
}

// The partition's bytes in a file of their own, for the tools.
std::string extract(E2ELab& lab, const LivePartition& p) {
    const fs::path out = lab.dir() / format("check-%d.img", p.offset);
    std::ifstream in(*lab.machine().diskImagePath(0), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(p.offset));
    std::string bytes(p.size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    writeFileBytes(out, bytes);
    return out.string();
}

// The bytes the raw disk took inside [offset, offset+size) during the run.
uint64_t bytesWrittenInto(E2ELab& lab, uint64_t offset, uint64_t size) {
    uint64_t n = 0;
    std::ifstream in(lab.dir() / "events.log");
    for (std::string line; std::getline(in, line);) {
        const auto e = nlohmann::json::parse(line);
        if (e.value("event", "") != "disk.write") continue;
        const uint64_t at = e["offset"].get<uint64_t>(), length = e["length"].get<uint64_t>();
        if (at >= offset && at + length <= offset + size) n += length;
    }
    return n;
}

struct Case {
    std::string name;
    std::string content;  // of M, the partition that moves
    uint64_t fill;        // bytes of files in M
    bool left;            // M moves left into a gap, else right over D's released front
    uint64_t distance;
    bool underSanitizer;  // also run in the sanitizer build
};

// The sanitizer build runs each case about four times slower; there the
// cases marked cover each file system in both directions, overlapping and
// past the partition's size, and the plain build runs them all.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(UsedOnlyMoves, CopyTheUsedSpaceAndLoseNothing) {
    const Case cases[] = {
        {"NTFS 10% right overlapping", "ntfs", 1 * MiB + MiB / 2, false, 4 * MiB, false},
        {"NTFS 50% left overlapping", "ntfs", 7 * MiB, true, 4 * MiB, true},
        {"NTFS 95% right past its size", "ntfs", 13 * MiB, false, 18 * MiB, true},
        {"NTFS 10% left past its size", "ntfs", 1 * MiB + MiB / 2, true, 18 * MiB, false},
        {"FAT 10% right overlapping", "fat", 1 * MiB + MiB / 2, false, 4 * MiB, true},
        {"FAT 50% left past its size", "fat", 8 * MiB, true, 18 * MiB, true},
        {"FAT 95% right overlapping", "fat", 15 * MiB, false, 2 * MiB, false},
    };
    for (const Case& c : cases) {
        if (kSanitized && !c.underSanitizer) continue;
        SCOPED_TRACE(c.name);
        // Right: C | M | D, C grows by taking D's front, so M moves right.
        // Left: C | gap | M | D, D grows into the gap... by M moving left first.
        const std::string m = part(guidM, c.content, "16MiB", "M", filesOf(c.fill),
                                   c.left ? format(R"(, "gapBefore": "%d")", c.distance) : "");
        const std::string d = part(guidD, "ntfs", "40MiB", "D", R"({ "path": "readme.txt", "text": "hi" })");
        E2ELab lab(recipe(part(guidC, "ntfs", "12MiB", "C", R"({ "path": "a.txt", "text": "a" })") + "," + m + "," + d));
        ASSERT_TRUE(lab.ok());
        const auto fragmented = fragmentFiles(lab, guidM, c.content, MiB);
        ASSERT_TRUE(fragmented) << fragmented.error().text();
        EXPECT_GT(fragmented->fragmented, 0u) << "no file written into the holes took more than one extent";
        const LivePartition before = lab.partition(guidM);
        const auto allocation = lab::readVolumeAllocation(*lab.machine().diskImagePath(0), before.offset, before.size,
                                                          c.content == "fat" ? lab::VolumeStart::Fat
                                                                             : lab::VolumeStart::Ntfs);
        ASSERT_TRUE(allocation) << allocation.error().text();
        const auto runs = engine::moveCopyRuns(*allocation, before.size, 512);
        ASSERT_TRUE(runs) << runs.error().text();

        const std::string task =
            c.left ? lab.growTask("system_expand_unallocated", guidD, "", c.distance, before.offset - c.distance,
                                  c.distance)
                   : lab.growTask("system_expand_partition", guidC, guidD, c.distance);
        const RunOutcome run = lab.run(task);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        auto result = lab.result();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->Status, "succeeded") << result->Error;
        EXPECT_NE(run.output.find(format("move partition copy: copying the used space only: %d of %d bytes",
                                         engine::copyRunBytes(*runs), before.size)),
                  std::string::npos)
            << run.output;

        const LivePartition after = lab.partition(guidM);
        ASSERT_EQ(after.offset, c.left ? before.offset - c.distance : before.offset + c.distance);
        // Besides the runs, the boot sectors are written once more after the
        // copy, to record the new first sector: NTFS keeps two, FAT16 one.
        const uint64_t bootSectorBytes = c.content == "ntfs" ? 2 * 512 : 512;
        const uint64_t written = bytesWrittenInto(lab, after.offset, after.size);
        EXPECT_EQ(written, engine::copyRunBytes(*runs) + bootSectorBytes);
        EXPECT_GE(written, engine::allocatedBytes(*allocation, before.size));
        if (c.fill < 10 * MiB) {
            EXPECT_LT(written, before.size * 3 / 4);
        }

        const std::string file = extract(lab, after);
        if (c.content == "ntfs") {
            EXPECT_TRUE(lab::checkNtfs(file)) << lab::checkNtfs(file).error().text();
        } else {
            EXPECT_TRUE(lab::checkFat(file)) << lab::checkFat(file).error().text();
        }
        const auto files = recordedFiles(lab, guidM);
        EXPECT_GT(files.size(), 2u);
        for (const auto& [path, sha] : files) {
            auto bytes = c.content == "ntfs" ? lab::readNtfsFile(file, path) : lab::readFatFile(file, path);
            ASSERT_TRUE(bytes) << path << ": " << bytes.error().text();
            EXPECT_EQ(sha256Hex(*bytes).value_or(""), sha) << path;
        }
        fs::remove(file);
        // The lab judges the moved volume as Windows would: by its file
        // system, whatever its free clusters hold.
        const auto verified = lab::verifyLab(lab.dir().string());
        EXPECT_TRUE(verified) << verified.error().text();
    }
}

// A used-only move leaves the free clusters of the moved FAT holding whatever
// the disk held there: Windows sees an intact file system, and so must the
// lab's verify.
TEST(UsedOnlyMoves, AMovedFatIsJudgedByItsFileSystem) {
    // M moves left 4 MiB: its free clusters then hold its own old bytes.
    const std::string m = part(guidM, "fat", "16MiB", "M", filesOf(6 * MiB), R"(, "gapBefore": "4MiB")");
    const std::string d = part(guidD, "ntfs", "40MiB", "D", R"({ "path": "readme.txt", "text": "hi" })");
    E2ELab lab(recipe(part(guidC, "ntfs", "12MiB", "C", R"({ "path": "a.txt", "text": "a" })") + "," + m + "," + d));
    ASSERT_TRUE(lab.ok());
    ASSERT_TRUE(lab::verifyLab(lab.dir().string()));
    const LivePartition before = lab.partition(guidM);

    const RunOutcome run = lab.run(
        lab.growTask("system_expand_unallocated", guidD, "", 4 * MiB, before.offset - 4 * MiB, 4 * MiB));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(run.output.find("move partition copy: copying the used space only"), std::string::npos) << run.output;
    const LivePartition after = lab.partition(guidM);
    ASSERT_EQ(after.offset, before.offset - 4 * MiB);
    ASSERT_LT(bytesWrittenInto(lab, after.offset, after.size), after.size / 2);

    const auto verified = lab::verifyLab(lab.dir().string());
    EXPECT_TRUE(verified) << verified.error().text();
    // Damage inside the file system is still found.
    const std::string image = *lab.machine().diskImagePath(0);
    {
        std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
        disk.seekp(static_cast<std::streamoff>(after.offset + 0x0d));
        disk.put('\x03');
    }
    const auto damaged = lab::verifyLab(lab.dir().string());
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().text().find("fat check failed"), std::string::npos) << damaged.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
