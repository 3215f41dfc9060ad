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
#include "tests/e2e/ntfs_checks.h"
#include "tests/test_support.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;
using namespace ntfs;

constexpr const char* guidC = "{f5000000-0000-4000-8000-00000000000c}";
constexpr const char* guidM = "{f5000000-0000-4000-8000-00000000000e}";
constexpr const char* guidD = "{f5000000-0000-4000-8000-00000000000d}";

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
