// The one-look walk answers only where it is sure: every case it takes must
// give what a look per element gives, and every case with a link, a missing
// folder or a folder in another letter case must be left to that walk.
// Host copies leave a file's position where a copy through a buffer would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/host_walk.h"
#include "internal/platform/lab/wql.h"
#include "tests/test_support.h"

namespace orlix::lab {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;

class HostWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::canonical(fs::temp_directory_path()) / ("orlix-walk-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "vol" / "Folder" / "Sub");
        writeFileBytes(dir_ / "vol" / "Folder" / "Sub" / "File.txt", "abc");
        writeFileBytes(dir_ / "vol" / "Folder" / "Plain", "x");
        fs::create_directory_symlink("Folder", dir_ / "vol" / "Link");
        fs::create_symlink("C:\\elsewhere", dir_ / "vol" / "Folder" / "Dangling");
        fs::create_directory_symlink(dir_ / "vol", dir_ / "linked-vol");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::optional<HostWalk> walk(const fs::path& base, std::vector<std::string_view> elements) {
        return walkWithoutLinks(base.string(), elements, &equalFold);
    }

    fs::path dir_;
};

TEST_F(HostWalkTest, AnswersOnlyWhereEveryFolderIsThereWithoutLinks) {
#ifndef __linux__
    GTEST_SKIP() << "the one-look walk is the Linux host's";
#endif
    const fs::path vol = dir_ / "vol";
    struct Case {
        const char* name;
        fs::path base;
        std::vector<std::string_view> elements;
        std::optional<std::string> path;  // nullopt: left to the walk per element
        fs::file_type type = fs::file_type::none;
    };
    const std::vector<Case> cases = {
        {"file as written", vol, {"Folder", "Sub", "File.txt"}, (vol / "Folder/Sub/File.txt").string(),
         fs::file_type::regular},
        {"folder as written", vol, {"Folder", "Sub"}, (vol / "Folder/Sub").string(), fs::file_type::directory},
        {"one element", vol, {"Folder"}, (vol / "Folder").string(), fs::file_type::directory},
        {"last element in another case", vol, {"Folder", "Sub", "FILE.TXT"}, (vol / "Folder/Sub/File.txt").string(),
         fs::file_type::regular},
        {"last element missing", vol, {"Folder", "Sub", "new.txt"}, (vol / "Folder/Sub/new.txt").string(),
         fs::file_type::not_found},
        {"last element a link, not followed", vol, {"Folder", "Dangling"}, (vol / "Folder/Dangling").string(),
         fs::file_type::symlink},
        {"last element a folder link", vol, {"Link"}, (vol / "Link").string(), fs::file_type::symlink},
        {"a folder that is a link", vol, {"Link", "Sub"}, std::nullopt},
        {"a folder in another case", vol, {"FOLDER", "Sub"}, std::nullopt},
        {"a missing folder", vol, {"Gone", "Sub"}, std::nullopt},
        {"a file as a folder", vol, {"Folder", "Plain", "x"}, std::nullopt},
        {"a base reached through a link", dir_ / "linked-vol", {"Folder"}, std::nullopt},
        {"no elements", vol, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HostWalk> w = walk(c.base, c.elements);
        ASSERT_EQ(w.has_value(), c.path.has_value());
        if (!w) continue;
        EXPECT_EQ(w->path, *c.path);
        EXPECT_EQ(w->last, c.type);
    }
}

TEST_F(HostWalkTest, ANameAsWrittenComesBeforeOneInAnotherCase) {
#ifndef __linux__
    GTEST_SKIP() << "the one-look walk is the Linux host's";
#endif
    const fs::path sub = dir_ / "vol" / "Folder" / "Sub";
    writeFileBytes(sub / "FILE.TXT", "upper");
    for (const char* name : {"File.txt", "FILE.TXT"}) {
        const auto w = walk(dir_ / "vol", {"Folder", "Sub", name});
        ASSERT_TRUE(w);
        EXPECT_EQ(w->path, (sub / name).string());
    }
    // Neither as written: one of the two, as a folder listing gives them.
    const auto w = walk(dir_ / "vol", {"Folder", "Sub", "file.TXT"});
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->path == (sub / "File.txt").string() || w->path == (sub / "FILE.TXT").string()) << w->path;
    EXPECT_EQ(w->last, fs::file_type::regular);
}

TEST_F(HostWalkTest, HostCopiesLeavePositionsWhereABufferedCopyWould) {
    const std::string from = (dir_ / "from.bin").string(), to = (dir_ / "to.bin").string();
    writeFileBytes(from, "0123456789");
    auto source = HostFile::open(from, HostOpen::Read);
    auto target = HostFile::open(to, HostOpen::CreateExclusive);
    ASSERT_TRUE(source && target);
    std::byte first[2];
    ASSERT_EQ(*source->read(first), 2u);
    auto copied = target->copyFrom(*source, 3);
    ASSERT_TRUE(copied) << copied.error().text();
    if (!*copied) GTEST_SKIP() << "this host cannot copy between files";
    EXPECT_EQ(**copied, 3u);
    copied = target->copyFrom(*source, 2);
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ(**copied, 2u);
    // The next read and write go on where the copies ended.
    std::byte next[2];
    ASSERT_EQ(*source->read(next), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(next), 2), "78");
    ASSERT_TRUE(target->write(std::as_bytes(std::span("!", 1))));
    EXPECT_EQ(*target->size(), 6u);
    // After a size, which moves to the end, a copy starts from there.
    copied = target->copyFrom(*source, 4);
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ(**copied, 1u);
    ASSERT_TRUE(target->close());
    EXPECT_EQ(readFileBytes(to), "23456!9");
}

TEST_F(HostWalkTest, PositionedReadsAndWritesLeaveTheStreamWhereASeekWould) {
    const std::string path = (dir_ / "file.bin").string();
    writeFileBytes(path, "0123456789");
    auto f = HostFile::open(path, HostOpen::ReadWrite);
    ASSERT_TRUE(f);
    std::byte two[2];
    ASSERT_EQ(*f->readAt(two, 3), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), 2), "34");
    // A read goes on after the positioned one, a write after that.
    ASSERT_EQ(*f->read(two), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), 2), "56");
    ASSERT_TRUE(f->write(std::as_bytes(std::span("ab", 2))));
    ASSERT_TRUE(f->writeAt(std::as_bytes(std::span("XY", 2)), 0));
    ASSERT_TRUE(f->write(std::as_bytes(std::span("z", 1))));
    // A read at the end finds nothing and leaves the position there.
    ASSERT_EQ(*f->readAt(two, 10), 0u);
    ASSERT_TRUE(f->write(std::as_bytes(std::span("!", 1))));
    // The size leaves the stream at the end, as a seek there does.
    EXPECT_EQ(*f->size(), 11u);
    ASSERT_TRUE(f->write(std::as_bytes(std::span("?", 1))));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFileBytes(path), "XYz3456ab9!?");
}

TEST_F(HostWalkTest, AFileOpenedToAppendTakesPositionedWritesAtItsEnd) {
    const std::string path = (dir_ / "log.txt").string();
    writeFileBytes(path, "one\n");
    auto f = HostFile::open(path, HostOpen::Append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAt(std::as_bytes(std::span("two\n", 4)), 0));
    ASSERT_TRUE(f->write(std::as_bytes(std::span("three\n", 6))));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFileBytes(path), "one\ntwo\nthree\n");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab
