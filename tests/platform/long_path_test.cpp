/*
 * Pins how Windows path strings are taken apart and rewritten, using tables of inputs and expected
 * results. The root is the part that cleaning must keep and that directory chains leave out, so
 * the later tests build on the same notion of a root as the first.
 */
#include "internal/platform/long_path.h"

#include <gtest/gtest.h>

namespace orlix::platform {
namespace {
namespace ORLIX_UNITY_ID {

// The root includes the separator after it when there is one: \\server\share is 14 characters
// long, while \\server\share\dir has a root of 15.
TEST(LongPath, RootLengths) {
    const struct {
        std::string path;
        size_t root;
    } cases[] = {
        {"C:\\Windows", 3},
        {"c:/x", 3},
        {"C:", 2},
        {"C:rel", 2},
        {"\\top", 1},
        {"relative\\x", 0},
        {"", 0},
        {"\\\\server\\share\\dir", 15},
        {"\\\\server\\share", 14},
        {"\\\\?\\C:\\x", 7},
        {"\\\\?\\Volume{abc}\\Orlix", 16},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"\\\\.\\PhysicalDrive0", 18},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsPathRootLength(c.path), c.root) << c.path;
}

// At a root, extra .. steps are dropped; a relative path has to keep them, as in a\..\..\b, which
// becomes ..\b.
TEST(LongPath, Cleaning) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"C:\\a\\b\\..\\c\\.\\d\\", "C:\\a\\c\\d"},
        {"C:/a//b/", "C:\\a\\b"},
        {"C:\\..\\..\\x", "C:\\x"},  // never above the root
        {"C:\\", "C:\\"},
        {"a\\..\\..\\b", "..\\b"},
        {"a\\..", "."},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},  // literal namespace: untouched
    };
    for (const auto& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.out) << c.in;
}

// Windows does not normalise a path behind \\?\, so slashes and dots are resolved before the
// prefix goes on. Paths that depend on a current drive or directory stay as they are.
TEST(LongPath, ExtendedLengthForms) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"C:\\Orlix\\data.json", "\\\\?\\C:\\Orlix\\data.json"},
        {"d:/LocalDisk/E/./x/", "\\\\?\\d:\\LocalDisk\\E\\x"},
        {"\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir"},
        {"\\\\?\\Volume{abc}\\x", "\\\\?\\Volume{abc}\\x"},
        {"\\\\.\\C:", "\\\\.\\C:"},
        {"relative\\x", "relative\\x"},
        {"C:drive-relative", "C:drive-relative"},
        {"\\rooted", "\\rooted"},
    };
    for (const auto& c : cases) EXPECT_EQ(extendedLengthPath(c.in), c.out) << c.in;
    EXPECT_TRUE(isAbsoluteWindowsPath("C:\\x"));
    EXPECT_FALSE(isAbsoluteWindowsPath("C:x"));
    EXPECT_FALSE(isAbsoluteWindowsPath("\\x"));
}

// Parents come before children, so directories can be created in the order given.
TEST(LongPath, DirectoryChains) {
    using Chain = std::vector<std::string>;
    EXPECT_EQ(directoryChain("C:\\Orlix\\a\\b"), (Chain{"C:\\Orlix", "C:\\Orlix\\a", "C:\\Orlix\\a\\b"}));
    EXPECT_EQ(directoryChain("C:/Orlix//a/"), (Chain{"C:\\Orlix", "C:\\Orlix\\a"}));
    EXPECT_EQ(directoryChain("\\\\?\\Volume{g}\\x\\y"), (Chain{"\\\\?\\Volume{g}\\x", "\\\\?\\Volume{g}\\x\\y"}));
    EXPECT_EQ(directoryChain("\\\\server\\share\\x"), (Chain{"\\\\server\\share\\x"}));
    EXPECT_EQ(directoryChain("a\\b"), (Chain{"a", "a\\b"}));
    EXPECT_EQ(directoryChain("C:\\"), Chain{});
    EXPECT_EQ(directoryChain("."), Chain{});
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform
