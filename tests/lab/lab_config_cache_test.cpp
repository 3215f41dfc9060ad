// The machine keeps lab.json, and the disks it derives from the images, as it
// read them, and reads them again only when it wrote an image itself or a
// file's time or size says it changed: a change from outside, even one of the
// same size within the same tick of the host's file clock, is still seen at
// the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "internal/engine/v1/partition_methods.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/platform.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

class LabConfigCache : public LabTest {};

// Rewrites lab.json in place with `from` replaced by `to` (same length).
void replaceInLabFile(const std::string& dir, std::string_view from, std::string_view to) {
    const std::string path = dir + "/lab.json";
    std::string text = readFileBytes(path);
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

// D: of the typical lab is partition 4; its files are reachable only while
// its GPT entry is there.
TEST_F(LabConfigCache, DiskViewsFollowOwnWritesAndOutsideOnes) {
    makeLab(shippedRecipe("typical_windows"));
    auto& files = platform::platform().files();
    auto reachable = [&] { return files.listDirectory("D:\\").has_value(); };
    const std::string image = dir() + "/disks/disk0.img";
    const std::string withD = readFileBytes(image);
    ASSERT_TRUE(reachable());

    // This machine deletes it: seen at once.
    ASSERT_TRUE(engine::deletePartitionObject(0, 4));
    EXPECT_FALSE(reachable());
    const std::string withoutD = readFileBytes(image);

    // Another process puts the table back and takes it away again, and each
    // of its writes leaves the image with the same time and size: as writes
    // within one tick of a coarse file clock would, here a time that is not
    // yet past, so only the time of the machine's last read can tell.
    const auto notYet = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(30);
    auto putImage = [&](const std::string& bytes, std::optional<std::filesystem::file_time_type> time) {
        std::ofstream(image, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), 64 * 1024);
        if (time) std::filesystem::last_write_time(image, *time);
    };
    putImage(withD, notYet);
    EXPECT_TRUE(reachable());
    putImage(withoutD, notYet);
    EXPECT_FALSE(reachable());
    putImage(withD, notYet);
    EXPECT_TRUE(reachable());
    // A time well past the last read is trusted until it moves.
    putImage(withD, std::nullopt);
    EXPECT_TRUE(reachable());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(reachable());
    EXPECT_TRUE(reachable());
    putImage(withoutD, std::nullopt);
    EXPECT_FALSE(reachable());
}

// Writes that leave both tables as they were (data, from this machine or
// from outside) keep the views the machine derived; a change to any byte
// they were read from, even in the backup copy alone, gives new ones.
TEST_F(LabConfigCache, DiskViewsAreKeptWhileTheBytesTheyCameFromAre) {
    const std::string dir = freshDir();
    ASSERT_TRUE(createLab(shippedRecipe("typical_windows"), dir));
    LabContext ctx(dir, {});
    const std::string image = dir + "/disks/disk0.img";
    auto first = ctx.disks();
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE((*first)->front().gpt.backup.valid());
    const uint64_t size = std::filesystem::file_size(image);
    auto poke = [&](uint64_t offset, char byte) {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.put(byte);
    };
    auto disks = [&] {
        auto d = ctx.disks();
        EXPECT_TRUE(d) << d.error().text();
        return d ? *d : LabContext::DiskViews{};
    };

    // Data in the middle of the disk, from outside and by this machine.
    poke(size / 2, 'x');
    EXPECT_EQ(disks(), *first);
    ctx.imagesChanged();
    EXPECT_EQ(disks(), *first);

    // The backup entry array, whose last entry is unused: the backup copy
    // no longer matches its checksum.
    const uint32_t sectorSize = (*first)->front().sectorSize;
    poke(size - sectorSize - 1, 'x');
    const LabContext::DiskViews changed = disks();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, *first);
    EXPECT_FALSE(changed->front().gpt.backup.valid());
    EXPECT_TRUE(changed->front().gpt.primary.valid());
    poke(size - sectorSize - 1, '\0');
    const LabContext::DiskViews restored = disks();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->front().gpt.backup.valid());

    // A longer image moves the backup copy's place.
    std::ofstream(image, std::ios::binary | std::ios::app).write("x", 1);
    const LabContext::DiskViews longer = disks();
    ASSERT_TRUE(longer);
    EXPECT_NE(longer, restored);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
