// MigratePartitionFiles on a lab: where the target goes, which sources are
// refused before anything is written, and what the three passes copy,
// check and report.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/engine/v1/file_migration.h"
#include "internal/engine/v1/file_migration_request.h"
#include "internal/engine/v1/file_migration_scan.h"
#include "internal/engine/v1/file_migration_verify.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/platform/platform.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;
using platform::FileTime;

// This text goes into the recipe as the GUID of the D: partition and is parsed again for the
// request's source identity, so one constant keeps both sides equal.
constexpr const char* kGuidD = "{f1f10000-0000-4000-8000-00000000000d}";

// C: and E: may hold a Windows; D: holds a few files.
std::string recipe(bool windowsOnC, bool windowsOnE, std::string_view dFiles, std::string_view cSize = "32MiB") {
    // The arguments must follow the order of the placeholders: size of C:, Windows on C:, GUID of
    // D:, files of D:, Windows on E:. The file list is pasted in as raw JSON, so it has to be a
    // complete array, with "[]" for an empty drive.
    return format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "128MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000f1f1f", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "basic", "size": "%s", "volume": { "letter": "C", "usedBytes": "1MiB", "windows": %v } },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "D", "usedBytes": "1MiB", "files": %s } },
      { "type": "basic", "size": "16MiB", "volume": { "letter": "E", "usedBytes": "1MiB", "windows": %v } } ] } ] })",
                  cSize, windowsOnC, kGuidD, dFiles, windowsOnE);
}

// The totals in the tests are counted from this list. It holds four plain files of 5, 300, 4 and 8
// bytes, two links, and the folders sub and sub\empty. The last three entries cover skipping: the
// two system folders at the root are left out, while a pagefile.sys below sub is copied like any
// other file.
constexpr const char* kSmallTree = R"([
  { "path": "a.txt", "text": "alpha", "modified": "2020-01-02T03:04:05Z" },
  { "path": "sub", "dir": true, "modified": "2019-05-06T07:08:09Z" },
  { "path": "sub\\b.bin", "size": 300 },
  { "path": "sub\\empty", "dir": true },
  { "path": "ro.txt", "text": "keep", "attributes": 3, "modified": "2018-01-01T00:00:00Z" },
  { "path": "link", "link": "a.txt" },
  { "path": "dirlink", "link": "D:\\sub", "dir": true },
  { "path": "System Volume Information\\x", "text": "s" },
  { "path": "$Recycle.Bin", "dir": true },
  { "path": "sub\\pagefile.sys", "text": "ordinary" } ])";

// Tests look at the lab in two ways. files() goes through the platform layer with Windows paths
// and sees attributes and times, while hostOf() and tree() go to the host folders directly, so
// they do not depend on the file layer that the migration uses.
class FileMigrationTest : public test::LabTest {
protected:
    FileMigrationRequest request() {
        FileMigrationRequest req;
        req.SourceRootPath = "D:\\";
        req.TargetDriveLetter = "C";
        req.TargetParentDir = "LocalDisk";
        req.VerifyHash = true;
        return req;
    }

    // The platform is looked up on each call because makeLab binds a new lab. Do not keep the
    // reference across a makeLab.
    platform::FileSystem& files() { return platform::platform().files(); }

    // A path with no host counterpart gives an empty string. fs::exists is false for it, while
    // tree() would throw from the directory iterator.
    std::string hostOf(std::string_view windows) { return machine().hostPath(windows).value_or(""); }

    // Every item under a host folder: relative path and its kind/size text.
    std::map<std::string, std::string> tree(const std::string& host) {
        // A map sorts by relative path, so two walks compare equal whatever order the host lists
        // its folders in.
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(host); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = fs::relative(it->path(), host).string();
            // The link test has to come first, because is_directory follows links and would record
            // dirlink as a plain folder. The iterator does not descend into linked folders by
            // default, so nothing under dirlink is listed twice.
            if (it->is_symlink())
                out[rel] = "link " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                out[rel] = "dir";
            else
                out[rel] = format("file %d", uint64_t{it->file_size()});
        }
        return out;
    }
};

TEST_F(FileMigrationTest, CopiesTheTreeWithTimesAttributesAndLinks) {
    makeLab(recipe(true, false, kSmallTree));
    // Taken before the run, because it serves twice: as proof that the source did not change, and
    // as the base for the expected target tree.
    const auto before = tree(hostOf("D:\\"));
    std::vector<FileMigrationProgress> reports;
    FileMigrationRequest req = request();
    req.Progress = [&](const FileMigrationProgress& p) { reports.push_back(p); };
    auto out = MigratePartitionFiles(req);
    // The streamed text is evaluated only when the assertion fails, so the error is not
    // dereferenced when there is none.
    ASSERT_FALSE(out.error) << out.error->text();
    const FileMigrationResult& r = *out.result;
    EXPECT_EQ(r.Status, "succeeded");
    EXPECT_EQ(r.TargetDir, "C:\\LocalDisk\\D");
    EXPECT_EQ(r.TargetDirName, "D");
    EXPECT_EQ(r.SourceRootPath, "D:\\");
    EXPECT_EQ(r.TotalFiles, 6u);  // a.txt, b.bin, ro.txt, pagefile.sys, two links
    // These are sub and sub\empty. The root itself is not counted, and dirlink counts as a link
    // among the files.
    EXPECT_EQ(r.TotalDirs, 2u);
    // The sizes of a.txt, sub\b.bin, ro.txt and sub\pagefile.sys give 317 bytes. Links add to the
    // file count but not to the bytes.
    EXPECT_EQ(r.TotalBytes, 5u + 300 + 4 + 8);
    EXPECT_EQ(r.CopiedFiles, r.TotalFiles);
    EXPECT_EQ(r.VerifiedBytes, r.TotalBytes);
    // A skipped folder is reported once, without its contents, so the x inside System Volume
    // Information has no entry. The order is by name and not that of the recipe, where System
    // Volume Information comes first.
    EXPECT_EQ(r.SkippedPaths, (std::vector<std::string>{"D:\\$Recycle.Bin", "D:\\System Volume Information"}));

    // The source is as it was; the target holds the same tree less the skipped items.
    EXPECT_EQ(tree(hostOf("D:\\")), before);
    auto expected = before;
    // The loop has no increment of its own because erase already returns the next iterator.
    // Matching on the prefix also removes the items below a skipped folder.
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.starts_with("System Volume") || it->first.starts_with("$Recycle") ? expected.erase(it)
                                                                                          : std::next(it);
    EXPECT_EQ(tree(hostOf("C:\\LocalDisk\\D")), expected);

    for (const char* rel : {"a.txt", "ro.txt", "sub", "sub\\empty", "link", "dirlink"}) {
        SCOPED_TRACE(rel);
        // lstat describes a link itself and not what it points to, so the kinds of link and
        // dirlink are really compared.
        auto src = files().lstat(std::string("D:\\") + rel);
        auto dst = files().lstat(std::string("C:\\LocalDisk\\D\\") + rel);
        ASSERT_TRUE(src && dst);
        EXPECT_EQ(dst->attributes, src->attributes);
        EXPECT_EQ(dst->kind, src->kind);
        if (src->kind == platform::FileKind::File || src->kind == platform::FileKind::Directory) {
            // Adding children to a folder can change its modification time, so a match for sub
            // requires its time to be set after its contents are written. The times of links are
            // not compared.
            EXPECT_EQ(dst->modified, src->modified);
        }
    }
    auto ro = files().lstat("C:\\LocalDisk\\D\\ro.txt");
    // The copy's access time is expected to equal its modification time, even though hash
    // verification has read the file by then.
    EXPECT_EQ(ro->accessed, ro->modified);
    // The link text is carried over as it stands. It still names D:\sub and is not redirected to
    // the copied folder.
    EXPECT_EQ(files().readSymlink("C:\\LocalDisk\\D\\dirlink").value_or(""), "D:\\sub");

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().Stage, "scanning");
    EXPECT_EQ(reports.back().Stage, "completed");
    EXPECT_EQ(reports.back().Percent, 100u);
    for (const auto& p : reports) EXPECT_LE(p.Percent, 100u);
}

TEST_F(FileMigrationTest, NumbersTheTargetFolderWhenTheNameIsTaken) {
    makeLab(recipe(true, false, "[]"));
    for (const char* d : {"C:\\LocalDisk\\D", "C:\\LocalDisk\\D_copy1", "C:\\LocalDisk\\D_copy2"})
        ASSERT_TRUE(files().createDirectories(d));
    auto out = MigratePartitionFiles(request());
    ASSERT_FALSE(out.error) << out.error->text();
    // D, D_copy1 and D_copy2 exist, so the first free name is D_copy3. A folder that is already
    // there is neither reused nor merged into, even when it is empty.
    EXPECT_EQ(out.result->TargetDir, "C:\\LocalDisk\\D_copy3");
}

TEST_F(FileMigrationTest, EmptySourceStillCompletes) {
    makeLab(recipe(true, false, "[]"));
    std::vector<FileMigrationProgress> reports;
    FileMigrationRequest req = request();
    req.Progress = [&](const FileMigrationProgress& p) { reports.push_back(p); };
    auto out = MigratePartitionFiles(req);
    ASSERT_FALSE(out.error) << out.error->text();
    std::vector<std::string> stages;
    for (const auto& p : reports) stages.push_back(p.Stage);
    // With no entries each stage reports exactly once. The byte total is zero here, so the
    // percentage cannot come from a plain division and must still end at 100.
    EXPECT_EQ(stages, (std::vector<std::string>{"scanning", "copying", "verifying", "completed"}));
    EXPECT_EQ(reports.back().Percent, 100u);
}

TEST_F(FileMigrationTest, BufferOfOneByteCopiesByteByByte) {
    makeLab(recipe(true, false, R"([ { "path": "f.bin", "size": 37 } ])"));
    FileMigrationRequest req = request();
    req.BufferSizeBytes = 1;
    size_t byteReports = 0;
    req.Progress = [&](const FileMigrationProgress& p) {
        // The filter on stage and path leaves out the scan and verify reports, which may name the
        // same file.
        if (p.Stage == "copying" && p.CurrentPath == "D:\\f.bin") ++byteReports;
    };
    auto out = MigratePartitionFiles(req);
    ASSERT_FALSE(out.error) << out.error->text();
    EXPECT_EQ(byteReports, 37u + 1);  // one per byte, one for the entry
    EXPECT_EQ(fs::file_size(hostOf("C:\\LocalDisk\\D\\f.bin")), 37u);
}

// Refusals that must stop before any folder is created on the target.
TEST_F(FileMigrationTest, RefusalsLeaveNoTarget) {
    // Each case changes one baseline request through edit and names the exact message it expects.
    // The stage has a default because these refusals are all reported while scanning.
    struct Case {
        std::string name;
        bool windowsOnC, windowsOnE;
        std::function<void(FileMigrationRequest&)> edit;
        std::string error;
        std::string stage = "scanning";
    };
    // Clearing the target letter makes the migration search for a Windows drive itself. The first
    // three cases cover that search: two candidates are ambiguous, none is an error, and the
    // source's own drive does not count, so C:\Windows as source leaves no candidate. A blank
    // parent counts as missing. The expected text for a\b shows a doubled backslash because the
    // message quotes the name with escapes.
    const Case cases[] = {
        {"two windows drives", true, true, [](auto& r) { r.TargetDriveLetter.clear(); },
         "multiple target Windows system drives found: C:\\, E:\\; set targetDriveLetter"},
        {"no windows drive", false, false, [](auto& r) { r.TargetDriveLetter.clear(); },
         "target Windows system drive was not found"},
        {"windows only on the source drive", true, false,
         [](auto& r) {
             r.TargetDriveLetter.clear();
             r.SourceRootPath = "C:\\Windows";
         },
         "target Windows system drive was not found"},
        {"target letter with backslash", true, false, [](auto& r) { r.TargetDriveLetter = "C:\\"; },
         "targetDriveLetter is invalid: source drive letter is invalid"},
        {"missing target drive", true, false, [](auto& r) { r.TargetDriveLetter = "Q"; },
         "target drive Q: is not accessible: Q:\\: The system cannot find the path specified. (3)"},
        {"no parent", true, false, [](auto& r) { r.TargetParentDir = " "; }, "targetParentDir is required"},
        {"bad parent", true, false, [](auto& r) { r.TargetParentDir = "a\\b"; },
         "targetParentDir is invalid: targetDirName \"a\\\\b\" must be a single directory name"},
        {"target inside source", true, false, [](auto& r) { r.TargetDriveLetter = "D"; },
         "source and target cannot contain each other"},
        {"bad target name", true, false, [](auto& r) { r.TargetDirName = ".."; },
         "targetDirName \"..\" is not allowed"},
        {"source not a folder", true, false, [](auto& r) { r.SourceRootPath = "D:\\a.txt"; },
         "source root is not a directory"},
        {"disk without partition identity", true, false, [](auto& r) { r.Source.Disk.ID = "{x}"; },
         "source partition identity is required with source disk identity"},
        {"partition identity without disk", true, false, [](auto& r) { r.Source.GUID = PartitionGuid::parse(kGuidD); },
         "locate source partition by runtime identity: diskID or diskPath is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh lab, so a folder left by one case cannot affect the next.
        makeLab(recipe(c.windowsOnC, c.windowsOnE, kSmallTree));
        FileMigrationRequest req = request();
        c.edit(req);
        auto out = MigratePartitionFiles(req);
        ASSERT_TRUE(out.error);
        // A failed run still returns a result beside the error, and both must carry the same
        // message. Callers can therefore read the stage and the reason from the result alone.
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.result->Status, "failed");
        EXPECT_EQ(out.result->FailedStage, c.stage);
        const std::string message = out.result->Error;
        EXPECT_EQ(message, c.error);
        EXPECT_EQ(out.error->text(), message);
        EXPECT_FALSE(fs::exists(hostOf("C:\\LocalDisk\\D")));
        // This covers the case that aims the target at D:, which would otherwise have created its
        // parent folder inside the source.
        EXPECT_FALSE(fs::exists(hostOf("D:\\LocalDisk")));
    }
}

TEST_F(FileMigrationTest, SourceIdentityMustMatchTheRoot) {
    makeLab(recipe(true, false, kSmallTree));
    auto parts = QueryPartitionsByDiskNumber(0);
    ASSERT_TRUE(parts);
    // This points into the vector held by parts, so parts must stay alive and unchanged while d is
    // used.
    const MSFTPartitionInfo* d = nullptr;
    for (const auto& p : *parts)
        if (p.Guid == std::optional<std::string>(kGuidD)) d = &p;
    ASSERT_NE(d, nullptr);
    auto disks = QueryAllDisks();
    ASSERT_TRUE(disks && !disks->empty());
    FileMigrationRequest req = request();
    req.Source.Disk.ID = disks->front().Guid.value_or("");
    req.Source.Disk.Size = disks->front().Size.value_or(0);
    req.Source.Disk.SectorSize = 4096;
    req.Source.Disk.Number = 0;
    req.Source.GUID = PartitionGuid::parse(kGuidD);
    // Offset and size come from the live query and not from the recipe, which gives no offset and
    // leaves the placement to the lab.
    req.Source.Offset = *d->Offset;
    req.Source.Size = *d->Size;
    auto good = MigratePartitionFiles(req);
    EXPECT_FALSE(good.error) << good.error->text();

    // The identity still describes the D: partition and only the root moves to E:. The refusal
    // therefore comes from comparing the two, not from a partition that cannot be found.
    req.SourceRootPath = "E:\\";
    auto wrong = MigratePartitionFiles(req);
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->text(), "source root does not belong to the matched partition");
    EXPECT_EQ(wrong.result->FailedPath, "E:\\");
}

TEST_F(FileMigrationTest, NotEnoughFreeSpaceIsRefusedBeforeCopying) {
    // C: of 4 MiB with 1 MiB used cannot take 5 MiB.
    makeLab(recipe(true, false, R"([ { "path": "big.bin", "size": "5MiB" } ])", "4MiB"));
    auto out = MigratePartitionFiles(request());
    ASSERT_TRUE(out.error);
    // The space check belongs to the copying stage, although it runs before the target folder is
    // made. That is why the failed path is the parent folder and not C:\LocalDisk\D.
    EXPECT_EQ(out.result->FailedStage, "copying");
    EXPECT_EQ(out.result->FailedPath, "C:\\LocalDisk");
    // Only the start of the message is compared, because the rest depends on how much space the
    // lab reports as free. 5 MiB is 5242880 bytes.
    EXPECT_TRUE(out.error->text().starts_with(
        "not enough free space on the target drive: 5242880 bytes to copy, "))
        << out.error->text();
    EXPECT_FALSE(fs::exists(hostOf("C:\\LocalDisk\\D")));
}

TEST_F(FileMigrationTest, FaultsDuringCopyAndVerify) {
    struct Case {
        std::string name;
        nlohmann::json faults;
        std::string stage;
        std::string error;
    };
    // Without afterWrites the volume refuses its flush from the start, which makes the copy flush
    // file by file instead of failing.
    const nlohmann::json volumeRefuses = {{"kind", "volumeFlush"}, {"volume", "C"}};
    // With a 128-byte buffer the 300 bytes of b.bin are written at offsets 0, 128 and 256, so the
    // fault at 200 falls inside the second write. The second case lets the copy begin before the
    // volume flush fails, and that is an error with no fallback. The third needs both faults,
    // since single files are flushed only once the volume has refused. Errors about one file name
    // the source path first, even when the target is at fault.
    const Case cases[] = {
        {"write fault mid file",
         {{{"kind", "fileWrite"}, {"path", "b.bin"}, {"offset", 200}}},
         "copying",
         "D:\\sub\\b.bin: write target file: WriteFile C:\\LocalDisk\\D\\sub\\b.bin: The request could not be "
         "performed because of an I/O device error. (1117)"},
        {"final volume flush fails",
         {{{"kind", "volumeFlush"}, {"volume", "C"}, {"afterWrites", 1}, {"message", "FlushFileBuffers: refused"}}},
         "copying",
         "C:\\LocalDisk\\D: flush target volume: FlushFileBuffers: refused"},
        {"file flush fails where the volume cannot be flushed",
         {volumeRefuses, {{"kind", "fileFlush"}, {"path", "a.txt"}}},
         "copying",
         "D:\\a.txt: flush target file C:\\LocalDisk\\D\\a.txt: FlushFileBuffers C:\\LocalDisk\\D\\a.txt: The request "
         "could not be performed because of an I/O device error. (1117)"},
        {"changed after copy",
         {{{"kind", "fileChange"}, {"path", "LocalDisk\\D\\sub\\b.bin"}}},
         "verifying",
         "D:\\sub\\b.bin: file hash mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeLab(recipe(true, false, kSmallTree));
        // Faults belong to the current lab, so they are added after makeLab, which discards the
        // previous one.
        for (const auto& f : c.faults) addFault(f);
        FileMigrationRequest req = request();
        req.BufferSizeBytes = 128;
        auto out = MigratePartitionFiles(req);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.result->Status, "failed");
        EXPECT_EQ(out.result->FailedStage, c.stage);
        EXPECT_EQ(out.error->text(), c.error);
    }
    // Without hashes, a change that keeps size and time goes unnoticed.
    makeLab(recipe(true, false, kSmallTree));
    addFault({{"kind", "fileChange"}, {"path", "LocalDisk\\D\\sub\\b.bin"}});
    FileMigrationRequest req = request();
    req.VerifyHash = false;
    EXPECT_FALSE(MigratePartitionFiles(req).error);
}

TEST_F(FileMigrationTest, FlushesEachFileWhenTheVolumeCannotBeFlushed) {
    makeLab(recipe(true, false, kSmallTree));
    addFault({{"kind", "volumeFlush"}, {"volume", "C"}});
    auto out = MigratePartitionFiles(request());
    ASSERT_FALSE(out.error) << out.error->text();
    size_t flushed = 0;
    for (const std::string& line : machine().events()) {
        if (line.find("\"file.flush\"") == std::string::npos) continue;
        // The copy flushes only what it wrote, so an event without the target folder in its path
        // would mean that a source file was flushed.
        EXPECT_NE(line.find("LocalDisk"), std::string::npos) << line;
        ++flushed;
    }
    // Of the six entries counted as files, the two links have no data of their own and are not
    // flushed.
    EXPECT_EQ(flushed, 4u);  // a.txt, ro.txt, sub\b.bin, sub\pagefile.sys
}

TEST_F(FileMigrationTest, VerifyComparesWithWhatTheScanRecorded) {
    makeLab(recipe(true, false, R"([ { "path": "f.txt", "text": "12345", "modified": "2020-01-01T00:00:00Z" } ])"));
    auto out = MigratePartitionFiles(request());
    ASSERT_FALSE(out.error) << out.error->text();
    // A real run supplies the target folder and a real copy. The checks below then call the verify
    // pass alone, with a hand-made entry in place of the scan's record.
    FileMigrationResult result = *out.result;
    fileMigrationEntry e;
    e.SourcePath = "D:\\f.txt";
    e.RelPath = "f.txt";
    e.Kind = fileMigrationEntryKind::File;
    e.Size = 5;
    // The base time is read from the copy itself, so a shift of zero is an exact match whatever
    // precision the file system keeps.
    const FileTime copied = files().lstat("C:\\LocalDisk\\D\\f.txt")->modified;
    struct Case {
        std::string name;
        std::chrono::nanoseconds shift;
        uint64_t size;
        std::string error;  // empty: passes
    };
    // The limit of two seconds is inclusive and applies in both directions, so a shift of exactly
    // two seconds passes and one more microsecond fails. In the size case the times agree, which
    // leaves the recorded 6 against the copied 5 bytes as the only difference.
    const Case cases[] = {
        {"same", std::chrono::nanoseconds(0), 5, ""},
        {"exactly two seconds", std::chrono::seconds(2), 5, ""},
        {"two seconds earlier", -std::chrono::seconds(2), 5, ""},
        {"just over", std::chrono::seconds(2) + std::chrono::microseconds(1), 5,
         "D:\\f.txt: file modification time mismatch"},
        {"size", std::chrono::nanoseconds(0), 6, "D:\\f.txt: file size mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast drops any fraction of a FileTime tick, so the extra microsecond counts only
        // while a tick is no longer than that.
        e.ModTime = copied + std::chrono::duration_cast<FileTime::duration>(c.shift);
        e.Size = c.size;
        auto st = verifyFileMigrationEntries(result, {e}, request());
        EXPECT_EQ(st ? "" : st.error().error().text(), c.error);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
