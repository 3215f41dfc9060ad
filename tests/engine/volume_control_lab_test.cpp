// Locking and dismounting lab volumes: every accepted path form reaches the
// same device, a refused lock leaves nothing open, and the lock lasts as
// long as the handle.
#include <gtest/gtest.h>

#include "internal/engine/v1/msft_volume.h"
#include "internal/engine/v1/volume_control.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

// D can be locked, while E is marked busy and refuses. They are partitions 1 and 2 of disk 0, the
// numbers used to look up a volume below.
constexpr std::string_view kRecipe = R"({"disks": [{"size": "64MiB", "partitions": [
    {"type": "basic", "size": "16MiB", "volume": {"letter": "D"}},
    {"type": "basic", "size": "16MiB", "volume": {"letter": "E", "busy": true}}]}]})";

// Counts volume devices that are open at the moment.
class CountingPlatform : public test::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    struct Device : platform::VolumeDevice {
        std::unique_ptr<platform::VolumeDevice> inner;
        // Refers to the counter in Devs, so a device must be destroyed before the platform that
        // opened it.
        int& open;
        // Counting is tied to the object's lifetime: plus one here, minus one in the destructor. A
        // handle that is leaked or kept too long therefore shows up as a number above zero.
        Device(std::unique_ptr<platform::VolumeDevice> d, int& o) : inner(std::move(d)), open(o) { ++open; }
        ~Device() override { --open; }
        Status lock() override { return inner->lock(); }
        Status dismount() override { return inner->dismount(); }
    };
    struct Devs : platform::Devices {
        // Null until devices() is called, which sets it on every call before handing this object
        // out.
        platform::Devices* inner = nullptr;
        int open = 0;
        std::vector<std::string> opened;
        Result<std::unique_ptr<platform::DiskDevice>> openDisk(std::string_view p, platform::DeviceAccess a) override {
            return inner->openDisk(p, a);
        }
        Result<std::unique_ptr<platform::VolumeDevice>> openVolume(std::string_view path) override {
            // Recorded before the attempt, so paths that fail to open are listed too. An empty
            // list means that no open was tried.
            opened.emplace_back(path);
            // On failure TRY returns the error from here, before a Device exists, so the open
            // count stays as it was.
            auto d = TRY(inner->openVolume(path));
            return std::unique_ptr<platform::VolumeDevice>(std::make_unique<Device>(std::move(d), open));
        }
    } devs;
    platform::Devices& devices() override {
        devs.inner = &inner_.devices();
        return devs;
    }
};

class VolumeControl : public test::LabTest {
protected:
    void SetUp() override {
        makeLab(kRecipe);
        // Wraps machine(), so the lab has to be made first. The pointer lets the platform be built
        // here and not together with the fixture.
        counting = std::make_unique<CountingPlatform>(machine());
        bindInstead(*counting);
    }
    std::unique_ptr<CountingPlatform> counting;
};

TEST_F(VolumeControl, EveryLetterFormLocksTheSameDevice) {
    for (const char* path : {"d", "D", "d:", "D:\\", "d:/", "\\\\.\\d:", "\\\\?\\D"}) {
        SCOPED_TRACE(path);
        // The handle ends with each round of the loop and gives up its lock. If it lived longer,
        // the next form would find the same volume locked.
        auto handle = LockVolume(path);
        ASSERT_TRUE(handle) << handle.error().text();
        EXPECT_EQ((*handle)->path(), "\\\\.\\D:");
        EXPECT_TRUE(DismountVolume(handle->get()));
    }
    for (const auto& opened : counting->devs.opened) EXPECT_EQ(opened, "\\\\.\\D:");
    // All handles are gone by now, so a count other than zero would mean that one was not closed.
    EXPECT_EQ(counting->devs.open, 0);
}

TEST_F(VolumeControl, VolumeGuidPathOpensWithoutTrailingBackslash) {
    auto volume = QueryVolumeByPartition(0, 1).value();
    ASSERT_TRUE(volume && volume->Path);
    // Makes sure the provider's path does end in a backslash, as otherwise the trimming would not
    // be tested.
    ASSERT_TRUE(volume->Path->ends_with("\\"));
    auto handle = LockVolume(*volume->Path);
    ASSERT_TRUE(handle) << handle.error().text();
    EXPECT_EQ((*handle)->path(), volume->Path->substr(0, volume->Path->size() - 1));
    // The lock holds until the handle goes: a second lock of the same volume fails.
    auto second = LockVolume("D:");
    ASSERT_FALSE(second);
    // The double colon is right: the first belongs to the path \\.\D: and the second separates it
    // from the cause.
    EXPECT_TRUE(second.error().text().starts_with("lock volume \\\\.\\D:: ")) << second.error().text();
    // One device is still open, that of the first handle. The failed second attempt, made through
    // the drive letter, has closed its own.
    EXPECT_EQ(counting->devs.open, 1);
    handle->reset();
    EXPECT_TRUE(LockVolume("D:"));
}

TEST_F(VolumeControl, RefusedLockClosesTheDevice) {
    auto busy = LockVolume("e:\\");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "lock volume \\\\.\\E:: FSCTL_LOCK_VOLUME: Access is denied. (5)");
    // The device was opened before the lock was refused, so the error path has to close it again.
    EXPECT_EQ(counting->devs.open, 0);
    // Once the files are closed the same volume locks.
    editLab([](nlohmann::json& j) {
        for (auto& v : j["volumes"]) v["busy"] = false;
    });
    EXPECT_TRUE(LockVolume("E"));
}

TEST_F(VolumeControl, PathErrorsNeedNoDevice) {
    EXPECT_EQ(LockVolume("  ").error().text(), "volume path is empty");
    EXPECT_EQ(LockVolume("D:\\Users").error().text(), "unsupported volume path: D:\\Users");
    // The length of 8 keeps the embedded zero and the x after it; a plain C string would end at
    // the colon. The comparison covers the 19 characters of the prefix and leaves the cause open.
    EXPECT_EQ(LockVolume(std::string_view("\\\\.\\D:\0x", 8)).error().text().substr(0, 19), "encode volume path ");
    // Must stand before the lookup of Q:, which is well formed and does reach the device layer.
    EXPECT_TRUE(counting->devs.opened.empty());
    auto missing = LockVolume("Q:");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("open volume \\\\.\\Q:: ")) << missing.error().text();
    // A null handle is answered with an error and not dereferenced, both here and in the lower
    // call that sends the control code.
    EXPECT_EQ(DismountVolume(nullptr).error().text(), "volume handle is nil");
    EXPECT_EQ(sendVolumeControlWindows(nullptr, VolumeControlCode::Lock).error().text(), "volume handle is nil");
}

TEST_F(VolumeControl, RefusedDismountKeepsTheLock) {
    // The fault hits the dismount alone, so the lock below still succeeds.
    addFault({{"kind", "volumeDismount"}, {"volume", "D"}, {"message", "dismount refused"}});
    auto handle = LockVolume("D");
    ASSERT_TRUE(handle) << handle.error().text();
    EXPECT_EQ(DismountVolume(handle->get()).error().text(), "dismount volume: dismount refused");
    // A failed dismount doesn't release anything: the handle stays open and the volume locked, so
    // a second lock is refused until the owner drops the handle.
    EXPECT_EQ(counting->devs.open, 1);
    EXPECT_FALSE(LockVolume("D"));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
