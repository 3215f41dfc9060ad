// The migration scenario end to end: D:'s files are copied into a folder on
// C:, checked, D: is deleted and C: grows into its space. And the ways it
// must stop: the source untouched, the task failed with the exact message,
// and the delete step never run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/test_support.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* guidC = "{a1a10000-0000-4000-8000-00000000000c}";
constexpr const char* guidD = "{a1a10000-0000-4000-8000-00000000000d}";

std::string migrationRecipe(const std::function<void(nlohmann::json&)>& edit = {}) {
    nlohmann::json r = nlohmann::json::parse(readFileBytes(std::string(orlixTestData()) + "/lab/migration.json"));
    if (edit) edit(r);
    return r.dump();
}

// One item of a volume tree as the program's platform sees it.
struct Item {
    std::string kind;  // "file", "dir", "link", "dirlink"
    uint64_t size = 0;
    std::string sha256;
    uint32_t attributes = 0;
    int64_t modifiedNs = 0;  // files and folders only
    std::string link;

    bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Item& i) {
    return o << i.kind << " size=" << i.size << " sha=" << i.sha256 << " attrs=" << i.attributes
             << " mtime=" << i.modifiedNs << " link=" << i.link;
}

// Every item under `root` (a Windows path), keyed by relative path, read
// through the lab's file system without following links.
void collect(const std::string& root, const std::string& rel, std::map<std::string, Item>& out) {
    auto& files = platform::platform().files();
    const std::string folder = rel.empty() ? root : root + "\\" + rel;
    auto listed = files.listDirectory(folder);
    ASSERT_TRUE(listed) << listed.error().text();
    for (const platform::FileInfo& fi : *listed) {
        const std::string childRel = rel.empty() ? fi.name : rel + "\\" + fi.name;
        const std::string path = root + "\\" + childRel;
        Item item;
        item.attributes = fi.attributes;
        switch (fi.kind) {
            case platform::FileKind::Directory: item.kind = "dir"; break;
            case platform::FileKind::SymlinkToFile: item.kind = "link"; break;
            case platform::FileKind::SymlinkToDirectory: item.kind = "dirlink"; break;
            default: item.kind = "file"; break;
        }
        if (item.kind == "link" || item.kind == "dirlink") {
            item.link = files.readSymlink(path).value_or("?");
        } else {
            item.modifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(fi.modified.time_since_epoch()).count();
        }
        if (item.kind == "file") {
            item.size = fi.size;
            auto text = files.readFile(path);
            ASSERT_TRUE(text) << text.error().text();
            item.sha256 = sha256Hex(*text).value_or("");
        }
        out[childRel] = item;
        if (item.kind == "dir") collect(root, childRel, out);
    }
}

std::map<std::string, Item> treeOf(const std::string& root) {
    std::map<std::string, Item> out;
    collect(root, "", out);
    return out;
}

// The tree as a newly opened machine sees it: the fixture's machine keeps
// the attribute store it loaded before the program ran in its own process.
std::map<std::string, Item> freshTreeOf(E2ELab& lab, const std::string& root) {
    auto machine = lab::LabMachine::open(lab.dir().string());
    EXPECT_TRUE(machine) << (machine ? "" : machine.error().text());
    if (!machine) return {};
    platform::ScopedPlatform bind(**machine);
    return treeOf(root);
}

// Lines of events.log naming `event`, in order, with their index.
std::vector<size_t> eventIndexes(E2ELab& lab, std::string_view event) {
    std::vector<size_t> out;
    const auto lines = lab.machine().events();
    const std::string needle = format("\"event\":%q", event);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) out.push_back(i);
    return out;
}

bool deleteRan(E2ELab& lab) {
    for (const std::string& line : lab.machine().events())
        if (line.find("DeleteObject") != std::string::npos || line.find("partition.delete") != std::string::npos)
            return true;
    return false;
}

TEST(Migration, CopiesDeletesAndGrowsEndToEnd) {
    E2ELab lab(migrationRecipe());
    ASSERT_TRUE(lab.ok());
    // One file larger than the 4 MiB copy buffer already comes from the
    // recipe; the tree also holds a path longer than 260 characters.
    const auto source = treeOf("D:");
    ASSERT_TRUE(source.count("media\\big over buffer.bin"));
    EXPECT_GT(source.at("media\\big over buffer.bin").size, 4u * MiB);
    bool longPath = false;
    for (const auto& [rel, item] : source) longPath |= rel.size() + 3 > 260;
    ASSERT_TRUE(longPath);
    const LivePartition c0 = lab.partition(guidC);
    const LivePartition d0 = lab.partition(guidD);

    const RunOutcome run = lab.run(lab.growTask("system_expand_partition_migration", guidC, guidD, d0.size));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    ASSERT_TRUE(result->OperationExecutionResult);
    std::string targetDir;
    for (const auto& step : result->OperationExecutionResult->Plan.Steps)
        if (step.Type == "migrate_source_partition_files") targetDir = step.MigrationTargetDir;
    EXPECT_EQ(targetDir, "C:\\LocalDisk\\D");

    // Same bytes, sizes, attributes, times and links; system items left out.
    auto expected = source;
    for (const char* skipped : {"System Volume Information", "System Volume Information\\tracking.log",
                                "$RECYCLE.BIN", "$RECYCLE.BIN\\S-1-5-21", "$RECYCLE.BIN\\S-1-5-21\\desktop.ini",
                                "pagefile.sys"})
        ASSERT_EQ(expected.erase(skipped), 1u) << skipped;
    ASSERT_TRUE(expected.count("docs\\pagefile.sys"));
    const auto copied = freshTreeOf(lab, targetDir);
    EXPECT_EQ(copied.size(), expected.size());
    for (const auto& [rel, item] : expected) {
        SCOPED_TRACE(rel);
        auto it = copied.find(rel);
        ASSERT_NE(it, copied.end());
        EXPECT_EQ(it->second, item);
    }
    EXPECT_EQ(copied.at("readonly.txt").attributes & platform::attr::ReadOnly, platform::attr::ReadOnly);
    EXPECT_EQ(copied.at("hidden.txt").attributes & platform::attr::Hidden, platform::attr::Hidden);
    EXPECT_EQ(copied.at("links\\to-docs").kind, "dirlink");
    EXPECT_EQ(copied.at("links\\to-readme").link, "..\\docs\\readme.txt");

    // D: is gone and C: took its space; both GPT copies agree.
    EXPECT_FALSE(lab.hasPartition(guidD));
    const LivePartition c1 = lab.partition(guidC);
    EXPECT_EQ(c1.offset, c0.offset);
    EXPECT_EQ(c1.size, c0.size + d0.size);
    auto verified = lab::verifyLab(lab.dir().string());
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().text());
    const std::string sg = sgdiskVerify(*lab.machine().diskImagePath(0));
    EXPECT_NE(sg.find("No problems found"), std::string::npos) << sg;

    // The copy was durable before the delete: C:'s volume was flushed after
    // the last copied file was made and before D: was deleted.
    const auto deletes = eventIndexes(lab, "partition.delete");
    ASSERT_EQ(deletes.size(), 1u);
    const auto events = lab.machine().events();
    size_t lastCopy = 0;
    for (size_t i : eventIndexes(lab, "file.create"))
        if (events[i].find("LocalDisk") != std::string::npos) lastCopy = i;
    std::string volumeC = lab.volumePath(guidC);
    volumeC.pop_back();
    size_t flushed = events.size();
    for (size_t i : eventIndexes(lab, "volume.flush"))
        if (i > lastCopy && events[i].find(format("%q", volumeC)) != std::string::npos && flushed == events.size())
            flushed = i;
    EXPECT_GT(lastCopy, 0u);
    EXPECT_LT(flushed, deletes.front()) << "no flush of " << volumeC << " between the copy and the delete";
}

// Failed migrations: the exact message, D: and its files untouched, no delete.
// A name that is not valid text (bytes a UTF-8 reader refuses, as NTFS
// allows unpaired UTF-16 surrogates) ends no process: the file is carried
// like any other, and the result file stays valid JSON.
TEST(Migration, ANameThatIsNotValidTextIsCarried) {
    E2ELab lab(migrationRecipe());
    ASSERT_TRUE(lab.ok());
    const std::string name = "bad \xff\xfe name.txt";
    writeFileBytes(lab.host("D:\\docs") / name, "bytes of a badly named file");
    const LivePartition d0 = lab.partition(guidD);
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition_migration", guidC, guidD, d0.size));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result) << "the result file must be valid JSON";
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    EXPECT_EQ(readFileBytes(lab.host("C:\\LocalDisk\\D\\docs") / name), "bytes of a badly named file");
}

TEST(Migration, FailuresLeaveTheSourceAndSkipTheDelete) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> edit;
        std::string error;  // after `prefix`
        bool exact = true;  // otherwise `error` is the whole message's start
        // What the message starts with: the source item's path by default.
        std::function<std::string(E2ELab&)> prefix = [](E2ELab& lab) { return lab.volumePath(guidD); };
    };
    const Case cases[] = {
        {"not enough free space on C:",
         [](nlohmann::json& r) { r["disks"][0]["partitions"][1]["volume"]["usedBytes"] = "44MiB"; },
         "not enough free space on the target drive: ", false},
        {"write fault in the middle of the large file",
         [](nlohmann::json& r) {
             r["faults"] = {{{"kind", "fileWrite"}, {"path", "big over buffer.bin"}, {"offset", 5 * MiB}}};
         },
         "media\\big over buffer.bin: write target file: WriteFile C:\\LocalDisk\\D\\media\\big over buffer.bin: "
         "The request could not be performed because of an I/O device error. (1117)"},
        {"flush of the target volume fails",
         // The journal's first two writes (each flushes C:, which holds it)
         // and the migration's flush before copying pass; the one after it fails.
         [](nlohmann::json& r) { r["faults"] = {{{"kind", "volumeFlush"}, {"volume", "C"}, {"afterWrites", 3}}}; },
         ": The request could not be performed because of an I/O device error. (1117)", true,
         [](E2ELab& lab) {
             std::string volume = lab.volumePath(guidC);
             volume.pop_back();
             return "C:\\LocalDisk\\D: flush target volume: FlushFileBuffers " + volume;
         }},
        {"copy grown after it was closed",
         [](nlohmann::json& r) {
             r["faults"] = {{{"kind", "fileChange"}, {"path", "LocalDisk\\D\\zero.dat"}}};
         },
         "zero.dat: file size mismatch"},
        // Size and time kept: only the contents tell. The plan asks for no
        // digests, but a migration that ends in a delete compares them.
        {"copy changed in place after it was closed",
         [](nlohmann::json& r) {
             r["faults"] = {{{"kind", "fileChange"}, {"path", "LocalDisk\\D\\media\\clip two.bin"}, {"offset", 100}}};
         },
         "media\\clip two.bin: file hash mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2ELab lab(migrationRecipe(c.edit));
        ASSERT_TRUE(lab.ok());
        const auto source = treeOf("D:");
        const LivePartition d0 = lab.partition(guidD);
        // The step reads D: through its volume path, so errors name items by it.
        const std::string prefix = c.prefix(lab);
        const RunOutcome run = lab.run(lab.growTask("system_expand_partition_migration", guidC, guidD, d0.size));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        auto result = lab.result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Status, "failed");
        if (c.exact)
            EXPECT_EQ(result->Error, prefix + c.error);
        else
            EXPECT_TRUE(result->Error.starts_with(c.error)) << result->Error;
        EXPECT_TRUE(lab.hasPartition(guidD));
        EXPECT_EQ(lab.partition(guidD).size, d0.size);
        EXPECT_EQ(freshTreeOf(lab, "D:"), source);
        EXPECT_FALSE(deleteRan(lab));
        auto verified = lab::verifyLab(lab.dir().string());
        EXPECT_TRUE(verified) << (verified ? "" : verified.error().text());
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
