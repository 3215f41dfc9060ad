// The lab's logs keep their file open between lines: every line must still
// be in the file at once, beside another writer's lines, and follow the file
// when a test or a fold removes or replaces it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/platform/lab/host_io.h"
#include "tests/test_support.h"

namespace orlix::lab {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;

// Checks HostAppender against a real file in a folder of its own for each test. Lines go in
// through one or more appenders that stay open, and text() reads the file back by its path, so a
// line held in a buffer or written to a file no longer at that path shows up as a difference.
class HostAppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs side by side out of each other's folders.
        dir_ = fs::temp_directory_path() / ("orlix-appender-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "events.log").string();
    }
    void TearDown() override {
        // A failed test leaves its folder behind for inspection.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    std::string text() { return readFileBytes(path_); }

    fs::path dir_;
    std::string path_;
};

TEST_F(HostAppenderTest, EveryLineIsThereAtOnceBesideAnotherWritersLines) {
    // Both appenders hold the same file open, so each must write at its current end, not where its
    // own last line ended.
    HostAppender a(path_), b(path_);
    ASSERT_TRUE(a.append("a1\n"));
    EXPECT_EQ(text(), "a1\n");
    ASSERT_TRUE(b.append("b1\n"));
    ASSERT_TRUE(a.append("a2\n"));
    ASSERT_TRUE(appendHostText(path_, "c1\n"));
    ASSERT_TRUE(b.append("b2\n"));
    EXPECT_EQ(text(), "a1\nb1\na2\nc1\nb2\n");
}

TEST_F(HostAppenderTest, FollowsTheFileWhenItIsRemovedReplacedOrEmptied) {
    HostAppender a(path_);
    ASSERT_TRUE(a.append("first\n"));

    // An open descriptor would still reach the removed file, so the append must notice and create
    // a new one at the path.
    fs::remove(path_);
    ASSERT_TRUE(a.append("after remove\n"));
    EXPECT_EQ(text(), "after remove\n");

    const std::string other = (dir_ / "other.log").string();
    ASSERT_TRUE(appendHostText(other, "other\n"));
    // The path now names another existing file, whose text must be kept.
    fs::rename(other, path_);
    ASSERT_TRUE(a.append("after replace\n"));
    EXPECT_EQ(text(), "other\nafter replace\n");

    // Here the file is the same but shorter; writing at the old offset would leave a gap of zero
    // bytes before the line.
    fs::resize_file(path_, 0);
    ASSERT_TRUE(a.append("after truncate\n"));
    EXPECT_EQ(text(), "after truncate\n");

    // Closing is not final: the next append opens the file again and keeps what it holds.
    a.close();
    ASSERT_TRUE(a.append("after close\n"));
    EXPECT_EQ(text(), "after truncate\nafter close\n");
}

TEST_F(HostAppenderTest, AFolderThatIsGoneIsAnErrorNamingTheFile) {
    // The parent folder does not exist, and the failure is reported by append, not by
    // construction.
    HostAppender a((dir_ / "missing" / "events.log").string());
    auto st = a.append("line\n");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("missing/events.log"), std::string::npos) << st.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab
