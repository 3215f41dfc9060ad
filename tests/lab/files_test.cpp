// Windows paths on a lab: drive letters, long-path and volume GUID forms
// land in the volume's folder; attributes persist; links keep their Windows
// target text; nothing outside the lab folder is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/base/format.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::CreateMode;
using platform::FileKind;
namespace attr = platform::attr;

// The GUID name of C: in the typical_windows lab. It has no trailing backslash, so a path is added
// with its own leading one, and as a string_view it must become a std::string before it can be
// joined with +.
constexpr std::string_view kCVolume = "\\\\?\\Volume{6c616200-0000-4002-8002-000010000002}";

// Each test starts from a new typical_windows lab and works on it through the platform's file
// calls. What a test leaves on a volume is therefore gone for the next one, while reopen() within
// a test keeps the folder and replaces the machine.
class Files : public LabTest {
protected:
    void SetUp() override { makeLab(shippedRecipe("typical_windows")); }
    platform::FileSystem& fs() { return platform::platform().files(); }
    // Replaces an existing file unless another mode is given. A failed ASSERT leaves only this
    // helper, not the test that called it, so the test goes on with the failure recorded.
    void write(std::string_view path, std::string_view text, CreateMode mode = CreateMode::Truncate) {
        auto f = fs().create(path, mode);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->write(std::as_bytes(std::span(text))));
        ASSERT_TRUE((*f)->flush());
        ASSERT_TRUE((*f)->close());
    }
};

TEST_F(Files, PathFormsReachTheSameFolders) {
    const std::string notes = "hello from the lab";
    // One file named five ways: as it stands, in another case with forward slashes, in the long
    // form, by volume GUID, and with dot segments that must be folded away.
    for (std::string path :
         {std::string("C:\\Users\\Public\\notes.txt"), std::string("c:/users/public/NOTES.TXT"),
          std::string("\\\\?\\C:\\Users\\Public\\notes.txt"), std::string(kCVolume) + "\\Users\\Public\\notes.txt",
          std::string("C:\\Users\\Public\\..\\Public\\.\\notes.txt")}) {
        auto text = fs().readFile(path);
        ASSERT_TRUE(text) << path << ": " << text.error().text();
        EXPECT_EQ(*text, notes) << path;
    }
    // The RAM drive X: has its own folder x, while a lettered volume such as D: lies under
    // volumes.
    EXPECT_EQ(*machine().hostPath("X:\\Windows\\System32\\wpeutil.exe"), dir() + "/x/Windows/System32/wpeutil.exe");
    EXPECT_EQ(*machine().hostPath("D:\\docs\\readme.txt"), dir() + "/volumes/D/docs/readme.txt");
    auto sys = fs().stat("C:\\Windows\\System32\\config\\SYSTEM");
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->kind, FileKind::File);
    EXPECT_EQ(sys->name, "SYSTEM");

    auto missing = fs().stat("Q:\\anything");
    ASSERT_FALSE(missing);
    // An unknown drive gives error 3, path not found, and still counts as not existing, as does
    // the missing file below, so callers need only one test for both.
    EXPECT_TRUE(missing.error().is(platform::errNotExist()));
    EXPECT_EQ(missing.error().text(), "Q:\\anything: The system cannot find the path specified. (3)");
    auto nofile = fs().stat("C:\\nothing.txt");
    ASSERT_FALSE(nofile);
    EXPECT_TRUE(nofile.error().is(platform::errNotExist()));
    // A host path is used as it is.
    std::string host = dir() + "/../host-note.txt";
    // With no drive letter the path is not mapped to a volume, and its ".." is followed by the
    // host, so the file lands beside the lab folder.
    write(host, "outside");
    EXPECT_EQ(*fs().readFile(host), "outside");
}

TEST_F(Files, CreateRenameRemoveLikeWindows) {
    write("D:\\new.txt", "one", CreateMode::Exclusive);
    // Exclusive refuses a name that is taken, while Truncate below replaces the contents, so "one"
    // becomes "two".
    auto again = fs().create("D:\\new.txt", CreateMode::Exclusive);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(platform::errExist()));
    write("D:\\new.txt", "two");
    EXPECT_EQ(*fs().readFile("D:\\new.txt"), "two");
    // Creating a file does not create the folders above it.
    EXPECT_TRUE(fs().create("D:\\no\\such\\folder\\f.txt", CreateMode::Truncate).error().is(platform::errNotExist()));

    ASSERT_TRUE(fs().createDirectory("D:\\target"));
    EXPECT_TRUE(fs().createDirectory("D:\\target").error().is(platform::errExist()));
    // A single createDirectory needs its parent and refuses an existing folder. createDirectories
    // makes the whole chain and succeeds again when all of it is there.
    EXPECT_TRUE(fs().createDirectory("D:\\a\\b").error().is(platform::errNotExist()));
    ASSERT_TRUE(fs().createDirectories("D:\\a\\b\\c"));
    ASSERT_TRUE(fs().createDirectories("D:\\a\\b\\c"));

    write("D:\\target\\journal.tmp", "fresh");
    write("D:\\target\\journal.json", "old");
    // The rename must take the place of the existing file in one call: the target then holds the
    // new text and the source name is gone.
    ASSERT_TRUE(fs().renameReplace("D:\\target\\journal.tmp", "D:\\target\\journal.json"));
    EXPECT_EQ(*fs().readFile("D:\\target\\journal.json"), "fresh");
    EXPECT_TRUE(fs().stat("D:\\target\\journal.tmp").error().is(platform::errNotExist()));

    auto list = fs().listDirectory("D:\\");
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& fi : *list) names.push_back(fi.name);
    // The exact list also fixes the order, sorted by name. docs and photos come from the recipe,
    // the other three from this test.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "docs", "new.txt", "photos", "target"}));

    EXPECT_FALSE(fs().remove("D:\\a"));  // not empty
    ASSERT_TRUE(fs().remove("D:\\new.txt"));
    EXPECT_TRUE(fs().remove("D:\\new.txt").error().is(platform::errNotExist()));
}

TEST_F(Files, AttributesPersistAndReadOnlyHolds) {
    write("D:\\keep.txt", "keep");
    // Nobody set Archive; a newly written file has it by itself, and a folder has Directory.
    EXPECT_EQ(fs().stat("D:\\keep.txt")->attributes, attr::Archive);
    EXPECT_EQ(fs().stat("D:\\docs")->attributes, attr::Directory);
    // Sets the whole value rather than adding to it: the Archive bit seen above is gone when the
    // attributes are read back.
    ASSERT_TRUE(fs().setAttributes("D:\\keep.txt", attr::ReadOnly | attr::Hidden));
    ASSERT_TRUE(fs().setAttributes("D:\\docs", attr::Hidden | attr::Directory));
    reopen();  // a new machine on the same folder
    EXPECT_EQ(fs().stat("D:\\keep.txt")->attributes, attr::ReadOnly | attr::Hidden);
    EXPECT_EQ(fs().stat("D:\\docs")->attributes, attr::Hidden | attr::Directory);

    // Read-only must block all three ways of losing the contents: deleting the file, truncating
    // it, and renaming another file over it.
    EXPECT_EQ(fs().remove("D:\\keep.txt").error().text(), "DeleteFile D:\\keep.txt: Access is denied. (5)");
    EXPECT_FALSE(fs().create("D:\\keep.txt", CreateMode::Truncate));
    write("D:\\other.txt", "other");
    // The refused rename must leave other.txt where it is, since the same rename is made again
    // below and succeeds.
    EXPECT_FALSE(fs().renameReplace("D:\\other.txt", "D:\\keep.txt"));
    EXPECT_EQ(*fs().readFile("D:\\keep.txt"), "keep");

    // Clears read-only, without which the rename below would be refused again.
    ASSERT_TRUE(fs().setAttributes("D:\\keep.txt", attr::Normal));
    EXPECT_EQ(fs().stat("D:\\keep.txt")->attributes, attr::Normal);
    ASSERT_TRUE(fs().renameReplace("D:\\other.txt", "D:\\keep.txt"));
    EXPECT_EQ(fs().stat("D:\\keep.txt")->attributes, attr::Archive);  // the moved file's own
}

TEST_F(Files, LinksKeepWindowsTargets) {
    ASSERT_TRUE(fs().createSymlink("D:\\docs-link", "D:\\docs", true));
    // A relative target starts at the folder the link is in, here the root of D:. The last
    // argument says whether the target is a folder, and lstat reports the link's kind accordingly.
    ASSERT_TRUE(fs().createSymlink("D:\\photo-link", "photos\\a.jpg", false));
    // The name is taken by the link itself, whatever the new target is.
    EXPECT_TRUE(fs().createSymlink("D:\\photo-link", "x", false).error().is(platform::errExist()));

    auto l = fs().lstat("\\\\?\\D:\\docs-link");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kind, FileKind::SymlinkToDirectory);
    // lstat describes the link, so the reparse bit is set. stat on the same path follows it and
    // reports a plain directory.
    EXPECT_EQ(l->attributes, attr::ReparsePoint | attr::Directory);
    EXPECT_EQ(*fs().readSymlink("D:\\docs-link"), "D:\\docs");
    EXPECT_EQ(fs().stat("D:\\docs-link")->kind, FileKind::Directory);
    auto through = fs().readFile("D:\\docs-link\\readme.txt");
    ASSERT_TRUE(through) << through.error().text();
    EXPECT_EQ(*through, "data volume");

    EXPECT_EQ(fs().lstat("D:\\photo-link")->kind, FileKind::SymlinkToFile);
    auto followed = fs().stat("D:\\photo-link");
    ASSERT_TRUE(followed) << followed.error().text();
    // The size is that of photos\a.jpg, not of the link, which shows that stat went through it.
    EXPECT_EQ(followed->size, 20000u);
    // An ordinary folder has no target to read, so the call fails instead of giving an empty text.
    EXPECT_FALSE(fs().readSymlink("D:\\docs"));
}

TEST_F(Files, TimesAndTemp) {
    write("D:\\t.txt", "t");
    // The quarter second makes the test fail if times are stored in whole seconds.
    platform::FileTime when = std::chrono::system_clock::from_time_t(1600000000) + std::chrono::milliseconds(250);
    ASSERT_TRUE(fs().setTimes("D:\\t.txt", when, when));
    auto fi = fs().stat("D:\\t.txt");
    EXPECT_EQ(fi->modified, when);
    EXPECT_EQ(fi->accessed, when);
    auto temp = fs().tempDirectory();
    ASSERT_TRUE(temp);
    // The temporary folder is on the RAM drive, so it does not depend on any volume of the disk,
    // and it must already exist.
    EXPECT_EQ(*temp, "X:\\Windows\\TEMP");
    EXPECT_EQ(fs().stat(*temp)->kind, FileKind::Directory);
}

TEST_F(Files, VolumesFollowTheGpt) {
    // Once D:'s partition is gone from the table, D: is gone too.
    ASSERT_TRUE(platform::platform().automation().initialize());
    // The way to the partition goes from locator to service, query result, enumerator and item.
    // Each payload is unwrapped by type with std::get, which throws if a call answered with
    // anything but an object.
    auto loc = *platform::platform().automation().createObject("WbemScripting.SWbemLocator");
    auto svc = std::get<std::shared_ptr<platform::AutomationObject>>(
        loc->call("ConnectServer",
                  {platform::Variant::text("."), platform::Variant::text("ROOT\\Microsoft\\Windows\\Storage")})
            ->payload);
    // Partition 4 of disk 0 is the one that holds D: in this recipe, so the numbers here must
    // follow the recipe's layout.
    auto set = std::get<std::shared_ptr<platform::AutomationObject>>(
        svc->call("ExecQuery", {platform::Variant::text(
                                   "SELECT * FROM MSFT_Partition WHERE DiskNumber = 0 AND PartitionNumber = 4")})
            ->payload);
    auto en = std::get<std::shared_ptr<platform::AutomationObject>>(set->get("_NewEnum")->payload);
    auto item = std::get<std::shared_ptr<platform::AutomationObject>>((*en->next())->payload);
    ASSERT_TRUE(item->call("ExecMethod_", {platform::Variant::text("DeleteObject")}));
    platform::platform().automation().uninitialize();
    // There is no reopen() before this: the running machine itself must notice that the partition
    // has gone.
    EXPECT_TRUE(fs().stat("D:\\docs").error().is(platform::errNotExist()));
}

// The error text of a failed call, or a marker when it succeeded.
template <class R>
std::string errorOf(const R& r) {
    // The marker matches none of the expected texts, so a call that wrongly succeeds shows up as a
    // readable mismatch.
    return r ? std::string("(succeeded)") : r.error().text();
}

// Takes the lock on C: and runs each file call against it, then checks that other places still
// work, and last that releasing the lock brings everything back unchanged. The link and the open
// file must be made before the lock, because creating a file on C: is refused afterwards.
TEST_F(Files, LockedVolumeRefusesFileAccess) {
    ASSERT_TRUE(fs().createSymlink("D:\\to-c", "C:\\Users", true));
    auto open = fs().create("C:\\open.txt", CreateMode::Exclusive);
    ASSERT_TRUE(open) << open.error().text();
    // The span only points at the text it is given, which must outlive the write; the literals
    // passed here do.
    auto bytes = [](std::string_view t) { return std::as_bytes(std::span(t)); };
    ASSERT_TRUE((*open)->write(bytes("before ")));

    auto volume = platform::platform().devices().openVolume("\\\\.\\C:");
    ASSERT_TRUE(volume) << volume.error().text();
    ASSERT_TRUE((*volume)->lock());

    const std::string notes = "C:\\Users\\Public\\notes.txt";
    const platform::FileTime when = std::chrono::system_clock::from_time_t(1600000000);
    // call is the name the error text begins with and path is the one it must show, so the
    // expected message is built from the two.
    struct Case {
        std::string call, path;
        std::function<std::string()> run;
    };
    // A rename is refused when either end is on the locked volume, and the error names that end:
    // the source in the first MoveFileEx case, the target in the second. Through a link the error
    // keeps the path the caller gave, D:\to-c, and not the place on C: it leads to.
    const Case cases[] = {
        {"GetFileAttributesEx", notes, [&] { return errorOf(fs().stat(notes)); }},
        {"GetFileAttributesEx", notes, [&] { return errorOf(fs().lstat(notes)); }},
        {"FindFirstFile", "C:\\Users", [&] { return errorOf(fs().listDirectory("C:\\Users")); }},
        {"CreateFile", notes, [&] { return errorOf(fs().readFile(notes)); }},
        {"CreateFile", notes, [&] { return errorOf(fs().openRead(notes)); }},
        {"CreateFile", "C:\\new.txt", [&] { return errorOf(fs().create("C:\\new.txt", CreateMode::Truncate)); }},
        {"CreateDirectory", "C:\\new", [&] { return errorOf(fs().createDirectory("C:\\new")); }},
        {"CreateDirectory", "C:\\a\\b", [&] { return errorOf(fs().createDirectories("C:\\a\\b")); }},
        {"DeleteFile", notes, [&] { return errorOf(fs().remove(notes)); }},
        {"MoveFileEx", notes, [&] { return errorOf(fs().renameReplace(notes, "D:\\moved.txt")); }},
        {"MoveFileEx", "C:\\in.txt", [&] { return errorOf(fs().renameReplace("D:\\docs\\readme.txt", "C:\\in.txt")); }},
        {"SetFileAttributes", notes, [&] { return errorOf(fs().setAttributes(notes, attr::Hidden)); }},
        {"SetFileTime", notes, [&] { return errorOf(fs().setTimes(notes, when, when)); }},
        {"CreateSymbolicLink", "C:\\link", [&] { return errorOf(fs().createSymlink("C:\\link", "D:\\docs", true)); }},
        {"readlink", "C:\\Users", [&] { return errorOf(fs().readSymlink("C:\\Users")); }},
        // Every way of naming the volume, and a link from elsewhere into it.
        {"CreateFile", "\\\\?\\C:\\Users\\Public\\notes.txt",
         [&] { return errorOf(fs().readFile("\\\\?\\C:\\Users\\Public\\notes.txt")); }},
        {"FindFirstFile", std::string(kCVolume) + "\\Users",
         [&] { return errorOf(fs().listDirectory(format("%s\\Users", kCVolume))); }},
        {"CreateFile", "D:\\to-c\\Public\\notes.txt",
         [&] { return errorOf(fs().readFile("D:\\to-c\\Public\\notes.txt")); }},
    };
    // The lambdas run only here, with the lock held.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call + " " + c.path);
        EXPECT_EQ(c.run(), c.call + " " + c.path + ": Access is denied. (5)");
    }
    // A file opened before the lock is cut off while it holds.
    EXPECT_EQ(errorOf((*open)->write(bytes("after"))), "WriteFile C:\\open.txt: Access is denied. (5)");
    // Flush is refused too, under its own call name, though the file was opened before the lock.
    EXPECT_EQ(errorOf((*open)->flush()), "FlushFileBuffers C:\\open.txt: Access is denied. (5)");

    // Other volumes, the RAM drive and host paths are not affected.
    EXPECT_EQ(*fs().readFile("D:\\docs\\readme.txt"), "data volume");
    write("X:\\Windows\\TEMP\\t.txt", "ram");
    write(dir() + "/host-note.txt", "host");
    ASSERT_TRUE(fs().tempDirectory());

    // Once the handle is gone, so is the lock; nothing was changed meanwhile.
    volume->reset();
    EXPECT_EQ(*fs().readFile(notes), "hello from the lab");
    // Still Archive, so the refused setAttributes did not leave Hidden behind.
    EXPECT_EQ(fs().stat(notes)->attributes, attr::Archive);
    EXPECT_TRUE(fs().stat("C:\\new.txt").error().is(platform::errNotExist()));
    EXPECT_TRUE(fs().stat("C:\\link").error().is(platform::errNotExist()));
    EXPECT_TRUE(fs().stat("D:\\moved.txt").error().is(platform::errNotExist()));
    // The link into C: works again and lists the same folder as the direct path.
    EXPECT_EQ(fs().listDirectory("D:\\to-c")->size(), fs().listDirectory("C:\\Users")->size());
    // The handle opened before the lock is usable again without reopening, and goes on where it
    // stopped. The write refused during the lock added nothing, so the file reads "before after"
    // with "after" only once.
    ASSERT_TRUE((*open)->write(bytes("after")));
    ASSERT_TRUE((*open)->flush());
    ASSERT_TRUE((*open)->close());
    EXPECT_EQ(*fs().readFile("C:\\open.txt"), "before after");
}

// Puts a sentinel file beside the lab folder, works on the lab in several ways, and then checks
// that the folder above holds the same entries and that the sentinel has kept its text and time.
TEST_F(Files, NothingOutsideTheLabChanges) {
    std::filesystem::path parent = std::filesystem::path(dir()).parent_path();
    std::ofstream(parent / "sentinel.txt") << "untouched";
    auto before = std::filesystem::last_write_time(parent / "sentinel.txt");
    // A busy run: files, attributes, links, device writes, methods, faults.
    ASSERT_TRUE(fs().createDirectories("C:\\Orlix"));
    write("C:\\Orlix\\operation_result.json", "{}");
    ASSERT_TRUE(fs().setAttributes("C:\\Orlix\\operation_result.json", attr::Hidden));
    ASSERT_TRUE(fs().createSymlink("C:\\Orlix\\up", "..\\..\\..\\..\\..\\sentinel.txt", false));
    EXPECT_FALSE(fs().readFile("C:\\Orlix\\up"));  // a Windows path cannot climb out of its volume
    // With afterWrites 0 no write passes first; the very first one fails.
    addFault({{"kind", "deviceWrite"}, {"afterWrites", 0}});
    auto d = platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", platform::DeviceAccess::ReadWrite);
    // Offset 51200 and length 512 are both whole sectors, so the sector rules are not what refuses
    // this write.
    EXPECT_FALSE((*d)->writeAt(std::vector<std::byte>(512), 100 * 512));
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(parent)) entries.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"lab", "sentinel.txt"}));
    EXPECT_EQ(readFileBytes((parent / "sentinel.txt").string()), "untouched");
    // The time also shows a rewrite with the same text, which comparing the contents would miss.
    EXPECT_EQ(std::filesystem::last_write_time(parent / "sentinel.txt"), before);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
