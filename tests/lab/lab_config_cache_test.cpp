// The machine keeps lab.json as it read it and reads it again only when the
// file's time or size says it changed: a change from outside, even one of the
// same size within the same tick of the host's file clock, is still seen at
// the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/platform/lab/lab_context.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

class LabConfigCache : public LabTest {};

// Rewrites lab.json in place with `from` replaced by `to` (same length).
void replaceInLabFile(const std::string& dir, std::string_view from, std::string_view to) {
    const std::string path = dir + "/lab.json";
    std::string text = readText(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string faultMessage(const LabContext& ctx) {
    auto config = ctx.config();
    if (!config) return "error: " + config.error().text();
    return config->faults.empty() ? "no fault" : config->faults.front().message;
}

TEST_F(LabConfigCache, ChangesFromOutsideAreSeenAtTheNextCall) {
    const std::string dir = freshDir();
    ASSERT_TRUE(createLab(shippedRecipe("typical_windows"), dir));
    LabContext ctx(dir, {});
    ASSERT_TRUE(ctx.updateConfig([](LabConfig& c) {
        FaultConfig f;
        f.kind = "volumeFlush";
        f.message = "aaaa";
        c.faults.push_back(f);
        return true;
    }));
    EXPECT_EQ(faultMessage(ctx), "aaaa");

    // At once, the same size: the file's time may not have moved.
    replaceInLabFile(dir, "aaaa", "bbbb");
    EXPECT_EQ(faultMessage(ctx), "bbbb");
    EXPECT_EQ(faultMessage(ctx), "bbbb");

    // Later, when the cache trusts the file's time again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(faultMessage(ctx), "bbbb");
    EXPECT_EQ(faultMessage(ctx), "bbbb");
    replaceInLabFile(dir, "bbbb", "cccc");
    EXPECT_EQ(faultMessage(ctx), "cccc");

    // A change of size, and the file gone.
    replaceInLabFile(dir, "\"cccc\"", "\"cccc-longer\"");
    EXPECT_EQ(faultMessage(ctx), "cccc-longer");
    std::filesystem::remove(dir + "/lab.json");
    EXPECT_EQ(faultMessage(ctx).rfind("error: ", 0), 0u) << faultMessage(ctx);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
