// Every fuzz target on its seed corpus and on every crash the fuzzer ever
// saved (fuzz/regressions/<target>/): each input must run through without a
// crash or, in the sanitizer build, a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tests/test_support.h"

namespace orlix::fuzz {
namespace {
namespace ORLIX_UNITY_ID {

std::vector<std::filesystem::path> inputs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::is_directory(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    return out;
}

TEST(FuzzReplay, SeedsAndSavedCrashesRunClean) {
    const std::filesystem::path root = std::filesystem::path(orlixTestData()) / ".." / "fuzz";
    ASSERT_FALSE(targets().empty());
    for (const Target& t : targets()) {
        SCOPED_TRACE(std::string(t.name));
        const auto seeds = inputs(root / "corpus" / t.name);
        EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
        auto all = seeds;
        for (const auto& p : inputs(root / "regressions" / t.name)) all.push_back(p);
        for (const auto& p : all) {
            std::ifstream in(p, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            t.run({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
            // Every prefix of a seed too: truncated files are what a crash leaves.
            if (bytes.size() <= 20000)
                for (size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 64)
                    t.run({reinterpret_cast<const std::byte*>(bytes.data()), n});
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::fuzz
