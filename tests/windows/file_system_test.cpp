// The real Windows file system layer on a temporary folder: attributes, file
// times, long paths, exclusive creation, flush, replace-rename, free space,
// symbolic links, and a whole file migration through it. Wine creates no
// symbolic links (its CreateSymbolicLinkW is a stub), so those cases skip
// there.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/engine/v1/file_migration.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows/parts.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

using platform::CreateMode;
using platform::FileKind;
using platform::FileTime;
namespace attr = platform::attr;

// Wine's ntdll exports wine_get_version and the Windows one does not. ntdll is loaded in every
// Windows process, so looking up its handle is enough and there is nothing to free.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The attribute bits the file system keeps as set. Wine keeps read-only,
// hidden and system only (it reports every file as archived and drops
// not-content-indexed), so the other copied bits are compared on Windows.
uint32_t keptAttributeMask() { return underWine() ? 0x7u : 0x2027u; }

// A view and not a copy: the text must stay alive until the write that takes it has returned.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Gives each test a real folder named after the test and the process id, so test programs running
// at the same time do not share one. The tests reach the disk through fs_ and build their paths
// from root_.
class WindowsFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs_ = platform::windows::makeFileSystem();
        auto temp = fs_->tempDirectory();
        ASSERT_TRUE(temp) << temp.error().text();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = *temp + "\\orlix-fs-" + info->name() + "-" + std::to_string(GetCurrentProcessId());
        // Process ids are reused, so a folder kept by an earlier failed run can have this very
        // name. Its files would make the exclusive creates in the tests fail.
        removeTree(root_);
        ASSERT_TRUE(fs_->createDirectories(root_));
    }
    void TearDown() override {
        // After a failure the folder stays on disk so that its contents can be looked at.
        if (!HasFailure()) removeTree(root_);
    }

    // Depth first, read-only flags cleared, links removed as links.
    void removeTree(const std::string& path) {
        // lstat describes a link itself and not what it points to. A path that is not there ends
        // the call quietly, so callers need not check first.
        auto info = fs_->lstat(path);
        if (!info) return;
        // A link to a folder has the kind SymlinkToDirectory and so is not entered; otherwise the
        // removal would empty the folder it points to. Errors from the steps below are dropped, as
        // this is only cleanup.
        if (info->kind == FileKind::Directory) {
            if (auto listed = fs_->listDirectory(path))
                for (const auto& child : *listed) removeTree(path + "\\" + child.name);
        }
        (void)fs_->setAttributes(path, info->kind == FileKind::Directory ? attr::Directory : attr::Normal);
        (void)fs_->remove(path);
    }

    // Exclusive by default, so writing a name twice by mistake fails; a test that means to
    // overwrite passes Truncate. The flush has to come before the close, because a closed file
    // refuses it.
    void writeFile(const std::string& path, std::string_view text, CreateMode mode = CreateMode::Exclusive) {
        auto f = fs_->create(path, mode);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->write(bytes(text)));
        ASSERT_TRUE((*f)->flush());
        ASSERT_TRUE((*f)->close());
    }

    std::unique_ptr<platform::FileSystem> fs_;
    std::string root_;
};

TEST_F(WindowsFileSystemTest, AttributesRoundTrip) {
    const std::string path = root_ + "\\flags.txt";
    writeFile(path, "x");
    // Each set must replace the one before and not add to it: System and Archive would not compare
    // equal if ReadOnly and Hidden were still there. Under Wine the mask 0x7 reduces that second
    // set to System, and the third compares as 0 with 0. Normal has no bit in either mask, so it
    // checks that the others are cleared.
    for (uint32_t set : {attr::ReadOnly | attr::Hidden, attr::System | attr::Archive, attr::NotContentIndexed,
                         attr::Normal}) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(fs_->setAttributes(path, set));
        auto info = fs_->lstat(path);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->attributes & keptAttributeMask(), set & keptAttributeMask());
        EXPECT_EQ(info->kind, FileKind::File);
    }
    // A read-only file can still be removed by remove().
    ASSERT_TRUE(fs_->setAttributes(path, attr::ReadOnly));
    // DeleteFileW refuses a read-only file, so remove() has to get past the flag itself.
    EXPECT_TRUE(fs_->remove(path));
    EXPECT_TRUE(fs_->lstat(path).error().is(platform::errNotExist()));
}

// Windows file times count in steps of 100 ns. The fraction of 123456700 ns is 1234567 such steps,
// so it must come back exactly; rounding to microseconds would lose the final 7.
TEST_F(WindowsFileSystemTest, FileTimesKeep100Nanoseconds) {
    const std::string file = root_ + "\\timed.txt";
    const std::string folder = root_ + "\\timed folder";
    writeFile(file, "t");
    ASSERT_TRUE(fs_->createDirectory(folder));
    // 2021-03-04T05:06:07.1234567Z and a day earlier for the access time.
    const FileTime modified = FileTime(std::chrono::seconds(1614834367)) +
                              std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(123456700));
    const FileTime accessed = modified - std::chrono::hours(24);
    // A folder is a case of its own: CreateFileW opens one only with FILE_FLAG_BACKUP_SEMANTICS,
    // so times that work on files can still fail on folders.
    for (const std::string& path : {file, folder}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs_->setTimes(path, accessed, modified));
        auto info = fs_->lstat(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->modified, modified);
        EXPECT_EQ(info->accessed, accessed);
        // Only the modification time: the access time stays.
        ASSERT_TRUE(fs_->setTimes(path, std::nullopt, modified + std::chrono::seconds(5)));
        info = fs_->lstat(path);
        EXPECT_EQ(info->modified, modified + std::chrono::seconds(5));
        EXPECT_EQ(info->accessed, accessed);
    }
}

TEST_F(WindowsFileSystemTest, LongPathsWorkPlainAndPrefixed) {
    std::string deep = root_;
    // Each round adds 46 characters, so the loop ends soon after 400, well past the classic limit
    // of 260. Each single name has 45 characters, which stays below the 255 a file system allows
    // for one name.
    for (int i = 0; deep.size() < 400; ++i) deep += "\\a folder name long enough to pass the limit " + std::to_string(i);
    ASSERT_GT(deep.size(), 260u);
    ASSERT_TRUE(fs_->createDirectories(deep));
    const std::string file = deep + "\\文件 with blanks.txt";
    writeFile(file, "far away");
    auto info = fs_->stat(file);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->size, 8u);
    EXPECT_EQ(fs_->readFile("\\\\?\\" + file).value_or(""), "far away");
    auto listed = fs_->listDirectory(deep);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    // The name has to survive the way to UTF-16 and back, and it must come without its folder.
    EXPECT_EQ(listed->front().name, "文件 with blanks.txt");
    ASSERT_TRUE(fs_->setAttributes("\\\\?\\" + file, attr::Hidden));
    // Masked to the one bit, since the file system may report others, such as Archive, beside it.
    EXPECT_EQ(fs_->lstat(file)->attributes & attr::Hidden, attr::Hidden);
    ASSERT_TRUE(fs_->setTimes(file, std::nullopt, FileTime(std::chrono::seconds(1000000000))));
    EXPECT_EQ(fs_->lstat(file)->modified, FileTime(std::chrono::seconds(1000000000)));
    auto free = fs_->freeSpace(deep);
    ASSERT_TRUE(free) << free.error().text();
    EXPECT_GT(*free, 0u);
}

TEST_F(WindowsFileSystemTest, ExclusiveCreateRefusesAnExistingFile) {
    const std::string path = root_ + "\\once.txt";
    writeFile(path, "first");
    auto again = fs_->create(path, CreateMode::Exclusive);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(platform::errExist())) << again.error().text();
    // The refused create must leave the file as it was; an open that truncated first and failed
    // later would show up here.
    EXPECT_EQ(fs_->readFile(path).value_or(""), "first");
    writeFile(path, "second", CreateMode::Truncate);
    EXPECT_EQ(fs_->readFile(path).value_or(""), "second");
    EXPECT_TRUE(fs_->createDirectory(root_ + "\\dir"));
    // Windows reports a taken name with different codes: ERROR_FILE_EXISTS for a file opened as
    // new, ERROR_ALREADY_EXISTS for a folder. Both must arrive as errExist.
    auto dirAgain = fs_->createDirectory(root_ + "\\dir");
    ASSERT_FALSE(dirAgain);
    EXPECT_TRUE(dirAgain.error().is(platform::errExist())) << dirAgain.error().text();
}

TEST_F(WindowsFileSystemTest, FlushAndReplaceRename) {
    const std::string target = root_ + "\\journal.json";
    const std::string temp = root_ + "\\.journal.tmp";
    writeFile(target, "old");
    // The steps of replacing a file whole: write a temporary file beside the target, flush it,
    // close it, then rename it over the target. Flushing before the rename keeps the new name from
    // pointing at contents that have not reached the disk.
    auto f = fs_->create(temp, CreateMode::Exclusive);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(bytes("new contents")));
    EXPECT_TRUE((*f)->flush());
    ASSERT_TRUE((*f)->close());
    EXPECT_FALSE((*f)->flush()) << "a closed file must refuse a flush";
    // The target exists already, a case in which a plain MoveFileW fails, so the rename has to ask
    // for replacement.
    ASSERT_TRUE(fs_->renameReplace(temp, target));
    EXPECT_EQ(fs_->readFile(target).value_or(""), "new contents");
    EXPECT_TRUE(fs_->lstat(temp).error().is(platform::errNotExist()));
    // The first rename used up the temporary file, so the same call now has no source and must
    // report an error.
    auto missing = fs_->renameReplace(temp, target);
    EXPECT_FALSE(missing);
}

TEST_F(WindowsFileSystemTest, FreeSpaceOfFolderFileAndMissingDrive) {
    writeFile(root_ + "\\f.txt", "x");
    auto folder = fs_->freeSpace(root_);
    // GetDiskFreeSpaceExW asks for a folder, so a path to a file is checked as a case of its own.
    auto file = fs_->freeSpace(root_ + "\\f.txt");
    ASSERT_TRUE(folder) << folder.error().text();
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_GT(*folder, 0u);
    EXPECT_GT(*file, 0u);
    // Needs a machine on which Q: is not in use, as does the missing folder in the volume flush
    // test.
    EXPECT_FALSE(fs_->freeSpace("Q:\\no\\such\\folder"));
}

TEST_F(WindowsFileSystemTest, FlushVolumeOfAFolderAndAFile) {
    writeFile(root_ + "\\f.txt", "x");
    // A trial call decides whether the test can run. It skips only under Wine and only for error
    // 1; any other failure goes on to the loop and is reported there. On Windows, flushing a whole
    // volume needs administrator rights.
    auto first = fs_->flushVolume(root_);
    if (underWine() && !first && first.error().text().ends_with("Invalid function. (error 1)"))
        GTEST_SKIP() << "Wine opens the volume but does not flush it: " << first.error().text();
    // A folder, a file and a prefixed path all have to lead to the volume that holds them.
    for (const std::string& path : {root_, root_ + "\\f.txt", "\\\\?\\" + root_}) {
        SCOPED_TRACE(path);
        auto st = fs_->flushVolume(path);
        EXPECT_TRUE(st) << st.error().text();
    }
    auto missing = fs_->flushVolume("Q:\\no\\such\\folder");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("GetVolumePathNameW Q:\\no\\such\\folder: ") ||
                missing.error().text().starts_with("GetVolumeNameForVolumeMountPointW Q:\\: "))
        << missing.error().text();
}

TEST_F(WindowsFileSystemTest, SymbolicLinks) {
    const std::string target = root_ + "\\target.txt";
    writeFile(target, "pointed at");
    ASSERT_TRUE(fs_->createDirectory(root_ + "\\folder"));
    // The target is relative and so counts from the folder of the link, not from the current
    // directory. The link's own path has the prefix, which must not find its way into the stored
    // target.
    auto made = fs_->createSymlink("\\\\?\\" + root_ + "\\file-link", "target.txt", false);
    auto info = fs_->lstat(root_ + "\\file-link");
    // The call may report success without making a link, so the result, the lookup and the kind
    // are all tested. On Windows nothing is skipped: without the right to create links, the
    // assertion below fails.
    if (underWine() && (!made || !info || info->kind != FileKind::SymlinkToFile))
        GTEST_SKIP() << "Wine's CreateSymbolicLinkW is a stub that creates no link";
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, FileKind::SymlinkToFile);
    EXPECT_EQ(info->attributes & attr::ReparsePoint, attr::ReparsePoint);
    EXPECT_EQ(fs_->readSymlink(root_ + "\\file-link").value_or(""), "target.txt");
    EXPECT_EQ(fs_->readFile(root_ + "\\file-link").value_or(""), "pointed at");
    // stat follows the link and sees the file, where lstat above saw the link itself.
    EXPECT_EQ(fs_->stat(root_ + "\\file-link")->kind, FileKind::File);

    // Windows fixes at creation whether a link is for a file or a folder, so the caller has to
    // pass the right flag.
    ASSERT_TRUE(fs_->createSymlink(root_ + "\\dir-link", root_ + "\\folder", true));
    auto dir = fs_->lstat(root_ + "\\dir-link");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->kind, FileKind::SymlinkToDirectory);
    EXPECT_EQ(dir->attributes & attr::Directory, attr::Directory);
    EXPECT_EQ(fs_->readSymlink(root_ + "\\dir-link").value_or(""), root_ + "\\folder");
}

// The whole migration on the real file system: a source folder copied into
// a new folder on the same drive, times and attributes kept, flushed.
TEST_F(WindowsFileSystemTest, MigratePartitionFilesThroughTheRealFileSystem) {
    // Offers the file system and nothing else. If the migration asked for another service, abort
    // would end the whole test program at once, so passing shows that it needs files alone.
    class Files final : public platform::Platform {
    public:
        explicit Files(platform::FileSystem& fs) : fs_(fs) {}
        platform::WmiClient& wmi() override { std::abort(); }
        platform::Automation& automation() override { std::abort(); }
        platform::Devices& devices() override { std::abort(); }
        platform::FileSystem& files() override { return fs_; }
        platform::System& system() override { std::abort(); }
        platform::Network& network() override { std::abort(); }

    private:
        platform::FileSystem& fs_;
    } files(*fs_);
    // Declared after files, so it is destroyed first and the binding ends while the object it
    // refers to still exists.
    platform::ScopedPlatform bind(files);

    const std::string source = root_ + "\\source";
    // The empty folder checks that folders are copied for themselves and not just as parents of
    // files.
    ASSERT_TRUE(fs_->createDirectories(source + "\\nested\\empty"));
    writeFile(source + "\\nested\\data.bin", std::string(10000, 'd'));
    writeFile(source + "\\ro hidden.txt", "keep");
    writeFile(source + "\\pagefile.sys", "skipped");
    const FileTime old = FileTime(std::chrono::seconds(1500000000));
    ASSERT_TRUE(fs_->setTimes(source + "\\ro hidden.txt", old, old));
    ASSERT_TRUE(fs_->setAttributes(source + "\\ro hidden.txt", attr::ReadOnly | attr::Hidden));
    // Set after the contents are in place, because creating an entry in a folder updates that
    // folder's modification time.
    ASSERT_TRUE(fs_->setTimes(source + "\\nested", old, old));

    engine::FileMigrationRequest req;
    req.SourceRootPath = source;
    // Takes the letter from the temporary folder, so that folder must be on a lettered drive: for
    // C:\Temp this gives "C", and the first three characters used below give C:\.
    req.TargetDriveLetter = root_.substr(0, 1);
    // Wine reuses small process ids, so a folder left by an earlier run goes first.
    req.TargetParentDir = "orlix-migration-test-" + std::to_string(GetCurrentProcessId());
    req.TargetDirName = "copy";
    req.VerifyHash = true;
    // Smaller than data.bin on purpose: 10000 bytes take two full buffers of 4096 and a last one
    // of 1808, so the partial read at the end is covered.
    req.BufferSizeBytes = 4096;
    const std::string parent = root_.substr(0, 3) + req.TargetParentDir;
    removeTree(parent);
    auto out = engine::MigratePartitionFiles(req);
    ASSERT_FALSE(out.error) << out.error->text();
    const std::string target = parent + "\\copy";
    EXPECT_EQ(out.result->TargetDir, target);
    // pagefile.sys directly under the source root counts as the volume's own.
    EXPECT_EQ(out.result->TotalBytes, 10004u);
    // The total above is 10000 bytes of data.bin and 4 of "keep"; the 7 bytes of pagefile.sys are
    // left out, and the file is listed as skipped instead.
    ASSERT_EQ(out.result->SkippedPaths.size(), 1u);
    EXPECT_TRUE(fs_->lstat(target + "\\pagefile.sys").error().is(platform::errNotExist()));
    EXPECT_EQ(fs_->readFile(target + "\\nested\\data.bin").value_or(""), std::string(10000, 'd'));
    auto ro = fs_->lstat(target + "\\ro hidden.txt");
    ASSERT_TRUE(ro);
    // On Windows the mask includes Archive, which writing a file sets. The source had it cleared,
    // so the copy matches only if its attributes are applied after its contents.
    EXPECT_EQ(ro->attributes & keptAttributeMask(), attr::ReadOnly | attr::Hidden);
    EXPECT_EQ(ro->modified, old);
    // Holds only if the migration sets a folder's time after filling it, for the same reason as in
    // the setup above.
    EXPECT_EQ(fs_->lstat(target + "\\nested")->modified, old);
    EXPECT_EQ(fs_->lstat(target + "\\nested\\empty")->kind, FileKind::Directory);
    // The copy is at the root of the drive, outside root_, so TearDown does not reach it. An
    // assertion that fails earlier leaves it behind.
    removeTree(parent);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
