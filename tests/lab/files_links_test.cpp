// Links among the folders of a path, wherever they stand: the host cannot
// follow a link holding a Windows target, so the lab replaces each such
// folder by its target, one after another, in any letter case, and leaves a
// link in the last element to the call that asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::FileKind;

class FolderLinks : public LabTest {
protected:
    void SetUp() override {
        makeLab(shippedRecipe("typical_windows"));
        ASSERT_TRUE(fs().createDirectories("D:\\deep\\a\\b"));
        // Relative to the folder the link is in: D:\deep\a\..\..\docs.
        ASSERT_TRUE(fs().createSymlink("D:\\deep\\a\\to-docs", "..\\..\\docs", true));
        ASSERT_TRUE(fs().createSymlink("D:\\deep\\hop", "D:\\deep\\a", true));
        ASSERT_TRUE(fs().createSymlink("D:\\chain", "deep\\hop\\to-docs", true));
        ASSERT_TRUE(fs().createSymlink("D:\\deep\\a\\b\\photo", "..\\..\\..\\photos\\a.jpg", false));
        ASSERT_TRUE(fs().createSymlink("D:\\loop", "D:\\loop", true));
    }
    platform::FileSystem& fs() { return platform::platform().files(); }
};

TEST_F(FolderLinks, AreFollowedAtAnyDepthAndInAnyCase) {
    const std::vector<std::string> reachReadme = {
        "D:\\deep\\a\\to-docs\\readme.txt",     // the link is the third folder
        "D:\\deep\\hop\\to-docs\\readme.txt",   // two links, the second reached through the first
        "D:\\DEEP\\Hop\\TO-DOCS\\README.TXT",   // links named in another case
        "D:\\chain\\readme.txt",                // a link to a path of links
        "\\\\?\\D:\\chain\\.\\readme.txt",      // the long form, cleaned
    };
    for (const std::string& path : reachReadme) {
        auto text = fs().readFile(path);
        ASSERT_TRUE(text) << path << ": " << text.error().text();
        EXPECT_EQ(*text, "data volume") << path;
    }
    // A file link reached through folder links is followed by stat, which
    // still names the link, and kept by lstat.
    auto followed = fs().stat("D:\\deep\\hop\\b\\photo");
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->kind, FileKind::File);
    EXPECT_EQ(followed->size, 20000u);
    EXPECT_EQ(followed->name, "photo");
    EXPECT_EQ(fs().lstat("D:\\deep\\hop\\b\\photo")->kind, FileKind::SymlinkToFile);
    // The last element stays a link for the calls that do not follow it.
    EXPECT_EQ(fs().lstat("D:\\chain")->kind, FileKind::SymlinkToDirectory);
    EXPECT_EQ(fs().lstat("D:\\deep\\hop\\to-docs")->kind, FileKind::SymlinkToDirectory);
    EXPECT_EQ(*fs().readSymlink("D:\\DEEP\\HOP\\TO-DOCS"), "..\\..\\docs");
    auto listed = fs().listDirectory("D:\\chain");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "readme.txt");
}

TEST_F(FolderLinks, ACycleEndsWithTheSystemsError) {
    for (const char* path : {"D:\\loop\\x.txt", "D:\\loop"}) {
        auto text = fs().readFile(path);
        ASSERT_FALSE(text) << path;
        EXPECT_NE(text.error().text().find("cannot be resolved by the system. (1921)"), std::string::npos)
            << text.error().text();
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
