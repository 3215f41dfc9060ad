// Tasks run end to end on labs whose partitions hold real NTFS file systems,
// judged by the ntfs-3g tools rather than by the lab: after each run every
// NTFS that moved or was resized passes `ntfsresize --check`, lists the same
// files with `ntfsls`, gives every recorded file back through `ntfscat` with
// its recorded hash, and a grown partition really has a larger file system.
// One lab is adopted from an image partitioned by sfdisk and formatted by
// mkntfs outside the lab tool. A missing tool fails these tests: the test
// command installs the tools.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "internal/platform/lab/adopt_lab.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/test_support.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;

constexpr const char* guidC = "{f5000000-0000-4000-8000-00000000000c}";
constexpr const char* guidM = "{f5000000-0000-4000-8000-00000000000e}";
constexpr const char* guidD = "{f5000000-0000-4000-8000-00000000000d}";

struct ToolRun {
    int status = -1;
    std::string output;
};

// A command made of fixed text and paths this test created.
ToolRun shell(const std::string& command) {
    ToolRun r;
    std::FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

std::string ntfsPart(const char* guid, std::string_view size, std::string_view letter, std::string_view files,
                     std::string_view extra = "", bool windows = false) {
    return format(R"({ "type": "basic", "size": "%s", "guid": "%s", "content": "ntfs"%s,
        "volume": { "letter": "%s", "label": "Vol%s", "windows": %s, "files": [ %s ] } })",
                  size, guid, extra, letter, letter, windows ? "true" : "false", files);
}

std::string partC(std::string_view size = "16MiB") {
    return ntfsPart(guidC, size, "C",
                    R"({ "path": "Users\\Public\\notes.txt", "text": "hello" },
                       { "path": "Program Files\\app\\app.bin", "size": "300KiB" })",
                    "", true);
}
std::string partM(std::string_view extra = "") {
    return ntfsPart(guidM, "8MiB", "E", R"({ "path": "middle.bin", "size": "1MiB" })", extra);
}
std::string partD() {
    return ntfsPart(guidD, "24MiB", "D",
                    R"({ "path": "docs\\readme.txt", "text": "read me first\n" },
                       { "path": "media\\clip one.bin", "size": "2MiB" },
                       { "path": "empty folder", "dir": true })");
}

std::string recipe(const std::string& parts) {
    return format(R"({ "machine": { "winpe": true },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000f500", "isBoot": true, "isSystem": true,
    "partitions": [ { "type": "efi", "size": "4MiB", "content": "none" }, %s ] } ] })",
                  parts);
}

// One NTFS as the ntfs-3g tools see it, from a copy of its partition's bytes.
struct NtfsView {
    int checkStatus = -1;
    std::string checkOutput;
    std::string listing;            // ntfsls -R -F
    uint64_t volumeSize = 0;        // ntfsresize --info
    std::map<std::string, std::string> hashes;  // path -> sha256 of what ntfscat gives
};

std::string extractPartition(E2ELab& lab, const LivePartition& p) {
    const fs::path out = lab.dir() / ("check-" + std::to_string(p.offset) + ".img");
    std::ifstream in(*lab.machine().diskImagePath(0), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(p.offset));
    std::string bytes(p.size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(static_cast<uint64_t>(in.gcount()), p.size);
    writeFileBytes(out, bytes);
    return out.string();
}

// The files lab.json records inside the partition's NTFS.
std::vector<std::pair<std::string, std::string>> recordedFiles(E2ELab& lab, std::string_view guid) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto config = nlohmann::json::parse(readFileBytes(lab.dir() / "lab.json"));
    for (const auto& r : config["contents"])
        if (r.value("partitionGuid", "") == guid && r.value("fileSystem", "") == "ntfs" && r.contains("path"))
            out.emplace_back(r["path"].get<std::string>(), r["sha256"].get<std::string>());
    return out;
}

NtfsView viewOf(E2ELab& lab, const LivePartition& p) {
    NtfsView v;
    const std::string file = extractPartition(lab, p);
    ToolRun check = shell("ntfsresize --check --no-progress-bar " + shellQuote(file));
    v.checkStatus = check.status;
    v.checkOutput = check.output;
    ToolRun list = shell("ntfsls -R -F " + shellQuote(file));
    EXPECT_EQ(list.status, 0) << list.output;
    v.listing = list.output;
    // A full volume answers with its size and a failure (it cannot shrink).
    ToolRun info = shell("ntfsresize --info --no-progress-bar " + shellQuote(file));
    EXPECT_NE(info.output.find("Current volume size: "), std::string::npos) << info.output;
    if (size_t at = info.output.find("Current volume size: "); at != std::string::npos)
        v.volumeSize = std::stoull(info.output.substr(at + 21));
    for (const auto& [path, sha] : recordedFiles(lab, p.guid)) {
        std::string unix = "/" + path;
        std::replace(unix.begin(), unix.end(), '\\', '/');
        const fs::path out = file + ".file";
        ToolRun cat = shell("ntfscat " + shellQuote(file) + " " + shellQuote(unix) + " >" + shellQuote(out.string()));
        EXPECT_EQ(cat.status, 0) << path << ": " << cat.output;
        v.hashes[path] = sha256Hex(readFileBytes(out)).value_or("");
    }
    fs::remove(file);
    fs::remove(file + ".file");
    return v;
}

struct Before {
    LivePartition place;
    NtfsView view;
};

void expectRunSucceeds(E2ELab& lab, const std::string& task) {
    const RunOutcome run = lab.run(task);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    ASSERT_TRUE(result->OperationExecutionResult);
    for (const auto& step : result->OperationExecutionResult->Plan.Steps)
        EXPECT_EQ(step.Status, "succeeded") << step.Type;
    if (auto verified = lab::verifyLab(lab.dir().string()); !verified) ADD_FAILURE() << verified.error().text();
    const std::string sgdisk = sgdiskVerify(*lab.machine().diskImagePath(0));
    EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
}

// Every NTFS that moved or changed size: checked, same listing, recorded
// hashes; the grown one (when `grown` is not empty) larger than before.
void expectFileSystemsCarried(E2ELab& lab, const std::map<std::string, Before>& before, const std::string& grown) {
    size_t changed = 0;
    for (const auto& [guid, b] : before) {
        SCOPED_TRACE(guid);
        if (!lab.hasPartition(guid)) continue;  // deleted by a migration
        const LivePartition now = lab.partition(guid);
        if (now.offset == b.place.offset && now.size == b.place.size) continue;
        ++changed;
        const NtfsView after = viewOf(lab, now);
        EXPECT_EQ(after.checkStatus, 0) << after.checkOutput;
        EXPECT_EQ(after.listing, b.view.listing);
        const auto recorded = recordedFiles(lab, guid);
        EXPECT_FALSE(recorded.empty());
        for (const auto& [path, sha] : recorded) EXPECT_EQ(after.hashes.at(path), sha) << path;
        EXPECT_LE(after.volumeSize, now.size);
        if (!grown.empty() && guid == grown) {
            EXPECT_GT(now.size, b.place.size);
            EXPECT_GT(after.volumeSize, b.view.volumeSize);
            // ntfsresize leaves at most a cluster and the backup boot sector unused.
            EXPECT_GE(after.volumeSize + 8192, now.size);
        }
    }
    EXPECT_GT(changed, 0u) << "the task moved or resized no NTFS";
    if (!grown.empty()) {
        EXPECT_TRUE(lab.hasPartition(grown));
    }
}

std::map<std::string, Before> snapshot(E2ELab& lab, const std::vector<std::string>& guids) {
    std::map<std::string, Before> out;
    for (const std::string& g : guids) {
        const LivePartition p = lab.partition(g);
        NtfsView v = viewOf(lab, p);
        EXPECT_EQ(v.checkStatus, 0) << v.checkOutput;
        EXPECT_NE(v.listing.find("/"), std::string::npos);
        out[g] = {p, std::move(v)};
    }
    return out;
}

struct Case {
    std::string name;
    std::string recipe;
    std::vector<std::string> ntfs;
    std::string grown;
    std::function<std::string(E2ELab&)> task;
};

TEST(NtfsLab, TasksCarryRealFileSystems) {
    const Case cases[] = {
        {"grow from a neighbour behind a middle partition", recipe(partC() + "," + partM() + "," + partD()),
         {guidC, guidM, guidD}, guidC,
         [](E2ELab& lab) { return lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB); }},
        {"grow from free space on the left", recipe(partC() + "," + partM(R"(, "gapBefore": "8MiB")") + "," + partD()),
         {guidC, guidM, guidD}, guidD,
         [](E2ELab& lab) {
             const LivePartition c = lab.partition(guidC);
             return lab.growTask("system_expand_unallocated", guidD, "", 8 * MiB, c.offset + c.size, 8 * MiB);
         }},
        {"release front and back", recipe(partC() + "," + partD()), {guidC, guidD}, "",
         [](E2ELab& lab) { return lab.releaseTask(guidD, 4 * MiB, 2 * MiB); }},
        {"migration", recipe(partC("24MiB") + "," + partD()), {guidC, guidD}, guidC,
         [](E2ELab& lab) {
             return lab.growTask("system_expand_partition_migration", guidC, guidD, lab.partition(guidD).size);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2ELab lab(c.recipe);
        ASSERT_TRUE(lab.ok());
        const auto before = snapshot(lab, c.ntfs);
        expectRunSucceeds(lab, c.task(lab));
        expectFileSystemsCarried(lab, before, c.grown);
        if (c.grown.empty()) {
            // Released space: D's file system shrank with its partition.
            const LivePartition d = lab.partition(guidD);
            EXPECT_EQ(d.size, before.at(guidD).place.size - 6 * MiB);
            EXPECT_LT(viewOf(lab, d).volumeSize, before.at(guidD).view.volumeSize);
        }
    }
}

// An image partitioned by sfdisk and formatted by mkntfs, adopted, then
// grown from its neighbour like the first case above.
TEST(NtfsLab, AnAdoptedImageRunsATask) {
    const fs::path work = fs::path(::testing::TempDir()) / ("orlix-adopt-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string image = (work / "disk.img").string();
    writeFileBytes(work / "table.sfdisk", format(R"(label: gpt
start=2048, size=8192, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B
start=10240, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=%s
start=43008, size=49152, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=%s
)",
                                              std::string_view(guidC).substr(1, 36), std::string_view(guidD).substr(1, 36)));
    ToolRun made = shell(format("truncate -s 96M %s && sfdisk -q %s <%s", shellQuote(image), shellQuote(image),
                                shellQuote((work / "table.sfdisk").string())));
    ASSERT_EQ(made.status, 0) << made.output;
    // Each NTFS made in a file of its own and written at its partition's start.
    struct Fs {
        uint64_t startSector, sectors;
        const char* label;
        const char* file;
        const char* text;
    } filesystems[] = {{10240, 32768, "Windows", "notes.txt", "hello from outside"},
                       {43008, 49152, "Data", "data.txt", "data made elsewhere"}};
    for (const Fs& f : filesystems) {
        const std::string part = (work / (std::string(f.label) + ".img")).string();
        const std::string src = (work / f.file).string();
        writeFileBytes(src, f.text);
        ToolRun r = shell(format("truncate -s %d %s && mkntfs -F -Q -q -s 512 -p %d -L %s %s && ntfscp %s %s /%s && "
                                 "dd if=%s of=%s bs=512 seek=%d conv=notrunc,sparse status=none",
                                 f.sectors * 512, shellQuote(part), f.startSector, f.label, shellQuote(part), shellQuote(part),
                                 shellQuote(src), f.file, shellQuote(part), shellQuote(image), f.startSector));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    writeFileBytes(work / "volumes.json", R"({ "machine": { "winpe": true },
  "disks": [ { "isBoot": true, "isSystem": true } ],
  "volumes": [ { "partition": 2, "letter": "C", "label": "Windows", "windows": true },
               { "partitionGuid": ")" + std::string(guidD) + R"(", "letter": "D", "label": "Data" } ] })");
    const fs::path labDir = work / "lab";
    ToolRun adopted = shell(format("%s/tools/lab/orlix-lab adopt %s %s --volumes %s", orlixBinaryDir(), shellQuote(image),
                                   shellQuote(labDir.string()), shellQuote((work / "volumes.json").string())));
    ASSERT_EQ(adopted.status, 0) << adopted.output;

    E2ELab lab{E2ELab::Adopted{labDir}};
    ASSERT_TRUE(lab.ok());
    EXPECT_EQ(readFileBytes(lab.host("C:\\notes.txt")), "hello from outside");
    EXPECT_EQ(readFileBytes(lab.host("D:\\data.txt")), "data made elsewhere");
    const auto before = snapshot(lab, {guidC, guidD});
    expectRunSucceeds(lab, lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    expectFileSystemsCarried(lab, before, guidC);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
