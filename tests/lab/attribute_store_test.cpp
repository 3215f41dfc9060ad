// The attribute store's snapshot and change log: what one store writes,
// another opened on the same folder reads back, also after the log was
// folded in, after a fold cut short, and with a torn last line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/platform/lab/attribute_store.h"

namespace orlix::lab {
namespace {
namespace ORLIX_UNITY_ID {

namespace fs = std::filesystem;

class AttributeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = (fs::temp_directory_path() / ("orlix-attrs-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    std::string host(const std::string& rel) { return dir_ + "/" + rel; }
    static StoredAttributes attrs(uint32_t bits, int64_t accessed = 0) {
        StoredAttributes a;
        a.attributes = bits;
        if (accessed) a.accessedNs = accessed;
        return a;
    }
    uint32_t bitsIn(AttributeStore& s, const std::string& rel) {
        auto a = s.get(host(rel));
        return a && a->attributes ? *a->attributes : 0;
    }

    std::string dir_;
};

TEST_F(AttributeStoreTest, ChangesReachAStoreOpenedLater) {
    {
        AttributeStore s(dir_);
        ASSERT_TRUE(s.put(host("v/a.txt"), attrs(1, 42)));
        ASSERT_TRUE(s.put(host("v/d/b.txt"), attrs(2)));
        ASSERT_TRUE(s.put(host("v/d/c.txt"), attrs(3)));
        ASSERT_TRUE(s.put(host("v/gone.txt"), attrs(4)));
        ASSERT_TRUE(s.erase(host("v/gone.txt")));
        ASSERT_TRUE(s.rename(host("v/d"), host("v/e")));
        StoredAttributes link;
        link.directoryLink = true;
        ASSERT_TRUE(s.put(host("v/link"), link));
    }
    AttributeStore again(dir_);
    EXPECT_EQ(bitsIn(again, "v/a.txt"), 1u);
    EXPECT_EQ(again.get(host("v/a.txt"))->accessedNs, 42);
    EXPECT_FALSE(again.get(host("v/d/b.txt")));
    EXPECT_EQ(bitsIn(again, "v/e/b.txt"), 2u);
    EXPECT_EQ(bitsIn(again, "v/e/c.txt"), 3u);
    EXPECT_FALSE(again.get(host("v/gone.txt")));
    EXPECT_TRUE(again.get(host("v/link"))->directoryLink);
}

TEST_F(AttributeStoreTest, FoldedLogAndAFoldCutShortReadTheSame) {
    AttributeStore s(dir_);
    // Enough changes to fold the log into the snapshot at least once.
    for (uint32_t i = 0; i < 1500; ++i) ASSERT_TRUE(s.put(host("v/f" + std::to_string(i % 700)), attrs(i)));
    ASSERT_TRUE(s.rename(host("v/f1"), host("v/moved")));
    EXPECT_LT(fs::exists(dir_ + "/attributes.log") ? fs::file_size(dir_ + "/attributes.log") : 0,
              fs::file_size(dir_ + "/attributes.json"));
    const std::string log = dir_ + "/attributes.log";
    const std::string kept = dir_ + "/kept.log";
    // A fold that wrote the snapshot but did not remove the log: replaying
    // the same lines over it again changes nothing.
    fs::copy_file(log, kept);
    for (uint32_t i = 0; i < 1100; ++i) ASSERT_TRUE(s.put(host("v/g" + std::to_string(i)), attrs(7)));
    std::ofstream(log, std::ios::app) << std::ifstream(kept).rdbuf();
    AttributeStore again(dir_);
    for (uint32_t i = 0; i < 700; ++i) {
        if (i == 1) continue;
        EXPECT_EQ(bitsIn(again, "v/f" + std::to_string(i)), bitsIn(s, "v/f" + std::to_string(i))) << i;
    }
    EXPECT_EQ(bitsIn(again, "v/moved"), bitsIn(s, "v/moved"));
    EXPECT_FALSE(again.get(host("v/f1")));
    EXPECT_EQ(bitsIn(again, "v/g1099"), 7u);
}

TEST_F(AttributeStoreTest, TornLastLineIsSkipped) {
    {
        AttributeStore s(dir_);
        ASSERT_TRUE(s.put(host("v/a"), attrs(1)));
    }
    std::ofstream(dir_ + "/attributes.log", std::ios::app) << "{\"put\":\"v/b\",\"val";
    AttributeStore again(dir_);
    EXPECT_EQ(bitsIn(again, "v/a"), 1u);
    EXPECT_FALSE(again.get(host("v/b")));
    ASSERT_TRUE(again.put(host("v/c"), attrs(5)));
    AttributeStore third(dir_);
    EXPECT_EQ(bitsIn(third, "v/c"), 5u);
}

// Removing or renaming a folder takes its own entry and those below it, and
// nothing whose name merely begins with the folder's ("d b", "d.txt", "d0"
// sort around "d/..." but are not in it); the store opened again agrees.
TEST_F(AttributeStoreTest, FolderChangesTakeExactlyTheFolderAndWhatIsBelowIt) {
    const std::vector<std::string> names = {"v/d", "v/d b", "v/d!", "v/d.txt", "v/d/x", "v/d/y/z", "v/d0", "v/c"};
    struct Case {
        const char* what;
        bool rename;
        std::map<std::string, uint32_t> after;  // name -> bits (index in names + 1)
    };
    const Case cases[] = {
        {"erase", false, {{"v/d b", 2}, {"v/d!", 3}, {"v/d.txt", 4}, {"v/d0", 7}, {"v/c", 8}}},
        // Renamed onto "v/c": its own entry is replaced.
        {"rename",
         true,
         {{"v/d b", 2}, {"v/d!", 3}, {"v/d.txt", 4}, {"v/d0", 7}, {"v/c", 1}, {"v/c/x", 5}, {"v/c/y/z", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        {
            AttributeStore s(dir_);
            for (size_t i = 0; i < names.size(); ++i)
                ASSERT_TRUE(s.put(host(names[i]), attrs(static_cast<uint32_t>(i + 1))));
            ASSERT_TRUE(c.rename ? s.rename(host("v/d"), host("v/c")) : s.erase(host("v/d")));
            for (const char* n : {"v/d", "v/d/x", "v/d/y/z"}) EXPECT_FALSE(s.get(host(n))) << n;
            for (const auto& [name, bits] : c.after) EXPECT_EQ(bitsIn(s, name), bits) << name;
        }
        AttributeStore again(dir_);
        for (const char* n : {"v/d", "v/d/x", "v/d/y/z"}) EXPECT_FALSE(again.get(host(n))) << n;
        for (const auto& [name, bits] : c.after) EXPECT_EQ(bitsIn(again, name), bits) << name;
    }
}

// A host path names one entry however it is spelled: with "." or doubled
// separators, or by a lab folder given with a trailing separator.
TEST_F(AttributeStoreTest, SpellingsOfOnePathShareOneEntry) {
    AttributeStore s(dir_);
    ASSERT_TRUE(s.put(host("v/d/a.txt"), attrs(1)));
    for (const std::string& spelling : {dir_ + "/v/./d/a.txt", dir_ + "//v/d//a.txt", dir_ + "/v/e/../d/a.txt"})
        EXPECT_EQ(s.get(spelling).value_or(StoredAttributes{}).attributes, 1u) << spelling;
    ASSERT_TRUE(s.put(dir_ + "/v/./d/b.txt", attrs(2)));
    EXPECT_EQ(bitsIn(s, "v/d/b.txt"), 2u);
    AttributeStore trailing(dir_ + "/");
    EXPECT_EQ(bitsIn(trailing, "v/d/a.txt"), 1u);
    EXPECT_EQ(bitsIn(trailing, "v/d/b.txt"), 2u);
    ASSERT_TRUE(trailing.erase(host("v/d")));
    AttributeStore again(dir_);
    EXPECT_FALSE(again.get(host("v/d/a.txt")));
    EXPECT_FALSE(again.get(host("v/d/b.txt")));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab
