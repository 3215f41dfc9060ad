// The lexical rules of a file migration: drive letters, target names, path
// comparison and the extended-length form, plus the numbers the passes use.
#include "internal/engine/v1/file_migration_paths.h"

#include <gtest/gtest.h>

#include "internal/engine/v1/file_migration_copy.h"
#include "internal/engine/v1/file_migration_request.h"
#include "internal/engine/v1/file_migration_scan.h"

namespace orlix::engine {
namespace {

// Accepts a letter alone, with a colon or with one slash of either kind, trims blanks and returns
// the upper-case root. A colon followed by a separator is refused, so an already complete root is
// not valid input here.
TEST(FileMigrationPaths, DriveRoot) {
    struct Case {
        std::string in;
        std::string want;  // empty: refused
    };
    const Case cases[] = {
        {"d", "D:\\"},  {"D:", "D:\\"}, {" e: ", "E:\\"}, {"d/", "D:\\"},  {"D\\", "D:\\"},
        {"D:\\", ""},   {"", ""},       {"DD", ""},       {"1", ""},       {"é", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto root = fileMigrationDriveRoot(c.in);
        // An empty expected root marks a refusal, and every refusal gives the same message
        // whatever was wrong with the text.
        if (c.want.empty()) {
            ASSERT_FALSE(root);
            EXPECT_EQ(root.error().text(), "source drive letter is invalid");
        } else {
            ASSERT_TRUE(root) << root.error().text();
            EXPECT_EQ(*root, c.want);
        }
    }
}

TEST(FileMigrationPaths, TargetNames) {
    struct Case {
        std::string name;
        std::string error;  // empty: accepted
    };
    // Both kinds of slash and the colon are refused, because the name must stay one directory
    // below its parent. The message quotes the name in escaped form, so the single backslash in
    // a\b appears doubled. Blanks inside the name and non-ASCII letters are fine.
    const Case cases[] = {
        {"", "targetDirName is required"},
        {".", "targetDirName \".\" is not allowed"},
        {"..", "targetDirName \"..\" is not allowed"},
        {"a/b", "targetDirName \"a/b\" must be a single directory name"},
        {"a\\b", "targetDirName \"a\\\\b\" must be a single directory name"},
        {"D:", "targetDirName \"D:\" must be a single directory name"},
        {"with blank", ""},
        {"数据", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = validateFileMigrationTargetName(c.name);
        if (c.error.empty())
            EXPECT_TRUE(st) << st.error().text();
        else
            EXPECT_EQ(st ? "" : st.error().text(), c.error);
    }
}

// A drive path gives its letter even when it points at a folder, so D:\Data becomes D. A network
// path gives its last folder, and a bare share has no folder to take a name from, so it falls back
// to "source".
TEST(FileMigrationPaths, DefaultTargetName) {
    EXPECT_EQ(defaultFileMigrationTargetName("e:\\"), "E");
    EXPECT_EQ(defaultFileMigrationTargetName("D:\\Data"), "D");
    EXPECT_EQ(defaultFileMigrationTargetName("\\\\server\\share\\Data"), "Data");
    EXPECT_EQ(defaultFileMigrationTargetName("\\\\server\\share\\Data\\"), "Data");
    EXPECT_EQ(defaultFileMigrationTargetName("\\\\server\\share"), "source");
    EXPECT_EQ(defaultFileMigrationTargetName("\\\\server\\share\\"), "source");
}

TEST(FileMigrationPaths, Containment) {
    struct Case {
        std::string left, right;
        bool contain;
    };
    // Comparison goes by whole path components, so Data does not contain Data2 although the text
    // starts the same. Letter case, slash direction and a trailing separator are ignored, and
    // parent steps are resolved first: D:\a\..\b becomes D:\b, which contains D:\b\c.
    const Case cases[] = {
        {"D:\\Data", "D:\\Data2", false},
        {"D:\\Data", "D:\\Data\\x", true},
        {"D:\\data", "d:\\DATA\\x\\", true},
        {"D:\\", "D:\\LocalDisk\\D", true},
        {"C:\\LocalDisk\\D", "D:\\", false},
        {"D:\\a\\..\\b", "D:\\b\\c", true},
        {"D:/Data/", "D:\\Data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left + " | " + c.right);
        EXPECT_EQ(pathsContainEachOther(c.left, c.right), c.contain);
        // Swapping the two sides must not change the answer, as either path may be the outer one.
        EXPECT_EQ(pathsContainEachOther(c.right, c.left), c.contain);
    }
    // A bare drive letter with a colon counts as the root of that drive.
    EXPECT_TRUE(sameFileMigrationPath("D:\\", "d:"));
    EXPECT_TRUE(sameFileMigrationPath("D:\\Data\\", "d:/data"));
    EXPECT_FALSE(sameFileMigrationPath("D:\\Data", "D:\\Data2"));
}

TEST(FileMigrationPaths, ExtendedLengthForm) {
    // Parent steps and forward slashes have to be resolved before the prefix is added, because
    // Windows takes a path with this prefix literally.
    EXPECT_EQ(windowsFileMigrationPath("C:\\a\\..\\b"), "\\\\?\\C:\\b");
    EXPECT_EQ(windowsFileMigrationPath("C:/x/y"), "\\\\?\\C:\\x\\y");
    EXPECT_EQ(windowsFileMigrationPath("\\\\server\\share\\x"), "\\\\?\\UNC\\server\\share\\x");
    // A path that already has the prefix is returned untouched, parent step included, and a
    // relative path is not given one.
    EXPECT_EQ(windowsFileMigrationPath("\\\\?\\C:\\x\\..\\y"), "\\\\?\\C:\\x\\..\\y");
    EXPECT_EQ(windowsFileMigrationPath("rel\\x"), "rel\\x");
}

TEST(FileMigrationPaths, RootCandidates) {
    EXPECT_EQ(fileMigrationRootCandidate("C:\\"), "C:\\");
    EXPECT_EQ(fileMigrationRootCandidate("d:"), "D:\\");
    EXPECT_EQ(fileMigrationRootCandidate("\\\\?\\Volume{abc}\\"), "\\\\?\\Volume{abc}\\");
    EXPECT_EQ(fileMigrationRootCandidate("  "), std::nullopt);
    EXPECT_EQ(ensureTrailingSeparator("C:"), "C:\\");
    // The separator is added only to a bare drive; on a deeper path a trailing one is removed.
    EXPECT_EQ(ensureTrailingSeparator("C:\\data\\"), "C:\\data");
}

TEST(FileMigrationPaths, VolumeSystemItemsAreSkippedOnlyAtTheRoot) {
    struct Case {
        std::string path;
        bool skip;
    };
    // Names are compared without regard to case and only directly below the given root. The same
    // file name in a subfolder or on another drive is kept, and the root itself is not skipped, as
    // that would leave nothing to migrate.
    const Case cases[] = {
        {"D:\\System Volume Information", true},
        {"D:\\$RECYCLE.BIN", true},
        {"D:\\pagefile.sys", true},
        {"D:\\HIBERFIL.SYS", true},
        {"D:\\swapfile.sys", true},
        {"D:\\docs\\pagefile.sys", false},
        {"D:\\docs", false},
        {"D:\\", false},
        {"E:\\pagefile.sys", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shouldSkipFileMigrationVolumeMetadata("D:\\", c.path), c.skip);
    }
}

TEST(FileMigrationPaths, CopyPercent) {
    struct Case {
        uint64_t bytes, totalBytes, entries, totalEntries, want;
    };
    // With no bytes at all the entry counts decide, so 1 of 4 gives 25, and with nothing to do the
    // answer is 100. Results are rounded down and capped at 100. The last two rows need arithmetic
    // that does not overflow, since multiplying such byte counts by 100 would wrap in 64 bits.
    const Case cases[] = {
        {0, 0, 0, 0, 100},
        {0, 0, 1, 4, 25},
        {0, 0, 4, 4, 100},
        {0, 10, 3, 3, 0},  // bytes decide once any file holds bytes
        {5, 10, 0, 3, 50},
        {11, 10, 0, 3, 100},
        {UINT64_MAX - 1, UINT64_MAX, 0, 0, 99},
        {UINT64_MAX / 2, UINT64_MAX, 0, 0, 49},
    };
    for (const Case& c : cases) EXPECT_EQ(copyPercent(c.bytes, c.totalBytes, c.entries, c.totalEntries), c.want);
}

TEST(FileMigrationPaths, BufferSize) {
    // Zero selects the default of 4 MiB, while a size of a single byte is taken as given.
    EXPECT_EQ(fileMigrationBufferSize(0).value(), 4u * 1024 * 1024);
    EXPECT_EQ(fileMigrationBufferSize(1).value(), 1u);
    // The braces make the shifted value 64 bits wide; shifting a plain int by 63 would be
    // undefined.
    auto big = fileMigrationBufferSize(uint64_t{1} << 63);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "bufferSizeBytes 9223372036854775808 exceeds int range");
}

TEST(FileMigrationPaths, PathErrorMessage) {
    const Error cause = Error::make("file size mismatch");
    const Error withPath = fileMigrationPathError("D:\\a.txt", cause).error();
    EXPECT_EQ(withPath.text(), "D:\\a.txt: file size mismatch");
    // The path is added in front of the text, yet the original cause can still be recognised
    // inside the new error.
    EXPECT_TRUE(withPath.is(cause));
    // With no path to add, the cause itself comes back instead of a wrapped copy.
    EXPECT_TRUE(fileMigrationPathError("", cause).error().sameAs(cause));
}

TEST(FileMigrationPaths, ModeText) {
    // The permissions are left at their default, so nothing but the leading question mark tells
    // what kind of entry it is.
    fileMigrationMode pipe;
    pipe.type = fileMigrationModeType::Irregular;
    EXPECT_EQ(pipe.typeText(), "?---------");
    fileMigrationMode dir;
    dir.type = fileMigrationModeType::Dir;
    dir.dirBit = true;
    // Octal, one digit for each of owner, group and others: 7 prints as rwx and 4, used below, as
    // r--.
    dir.perm = 0777;
    EXPECT_EQ(dir.text(), "drwxrwxrwx");
    // The type is not set here, and the default prints as the leading dash of a regular file.
    fileMigrationMode ro;
    ro.perm = 0444;
    EXPECT_EQ(ro.text(), "-r--r--r--");
}

}  // namespace
}  // namespace orlix::engine
