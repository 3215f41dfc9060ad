// Raw devices of a lab: sector rules, faults at the right call, and the
// volume lock that a busy volume refuses.
#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "internal/platform/lab/lab_config.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::DeviceAccess;

constexpr uint64_t MiB = 1024 * 1024;

// Each test gets a new lab from the free_space recipe. Tests act through the platform's device
// calls, then check the result from the other side: image() for the bytes on disk and
// machine().events() for the log.
class Devices : public LabTest {
protected:
    void SetUp() override { makeLab(shippedRecipe("free_space")); }
    // Returns null when the open fails. The failure is recorded with EXPECT because ASSERT needs a
    // void function, and the error text is read only when the check fails.
    std::unique_ptr<platform::DiskDevice> open(DeviceAccess access = DeviceAccess::ReadWrite) {
        auto d = platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", access);
        EXPECT_TRUE(d) << d.error().text();
        return d ? std::move(*d) : nullptr;
    }
    // Matches any part of a log line, so a caller may pass an event name alone or a run of JSON
    // fields, which must then have the log's exact order and spacing.
    bool logged(std::string_view event) {
        for (const std::string& line : machine().events())
            if (line.find(event) != std::string::npos) return true;
        return false;
    }
    // One whole sector of 0x5A, the letter Z, which is what readBytes is compared with after a
    // write.
    std::vector<std::byte> sector = std::vector<std::byte>(512, std::byte{0x5A});
    static constexpr uint64_t kFree = 40 * MiB;  // inside the free extent before C:
};

TEST_F(Devices, PhysicalDriveIsTheImage) {
    auto d = open();
    std::vector<std::byte> mbr(512);
    ASSERT_EQ(*d->readAt(mbr, 0), 512u);
    EXPECT_EQ(mbr[510], std::byte{0x55});
    ASSERT_TRUE(d->writeAt(sector, kFree));
    // Read from the image file before sync is called: a device write reaches the image at once.
    EXPECT_EQ(readBytes(image(), kFree, 1), "Z");
    // A read past the end is short; one at the end reads nothing.
    std::vector<std::byte> two(1024);
    // The disk is 256 MiB long, so of the 1024 bytes asked for here only the last 512 exist.
    EXPECT_EQ(*d->readAt(two, 256 * MiB - 512), 512u);
    EXPECT_EQ(*d->readAt(two, 256 * MiB), 0u);
    ASSERT_TRUE(d->sync());
    ASSERT_TRUE(d->updateProperties());
    // 41943040 is kFree, 40 * 1048576.
    EXPECT_TRUE(logged("\"disk.write\",\"disk\":0,\"offset\":41943040,\"length\":512"));
    EXPECT_TRUE(logged("disk.sync"));
    EXPECT_TRUE(logged("disk.updateProperties"));
}

TEST_F(Devices, WhatWindowsRefuses) {
    auto& devs = platform::platform().devices();
    struct Case {
        const char* name;
        std::function<std::string()> run;
        const char* error;
    };
    auto d = open();
    auto ro = open(DeviceAccess::Read);
    // 100 is not a multiple of the 512-byte sector, so at offset 0 only the length can be at
    // fault.
    std::vector<std::byte> odd(100);
    const Case cases[] = {
        {"no such disk", [&] { return devs.openDisk("\\\\.\\PhysicalDrive7", DeviceAccess::Read).error().text(); },
         "CreateFile \\\\.\\PhysicalDrive7: The system cannot find the file specified. (2)"},
        {"not a disk path", [&] { return devs.openDisk("C:\\disk.img", DeviceAccess::Read).error().text(); },
         "CreateFile C:\\disk.img: The system cannot find the file specified. (2)"},
        {"unaligned length", [&] { return d->readAt(odd, 0).error().text(); },
         "ReadFile \\\\.\\PhysicalDrive0 at 0 (100 bytes): The parameter is incorrect. (87)"},
        {"unaligned offset", [&] { return d->writeAt(sector, 100).error().text(); },
         "WriteFile \\\\.\\PhysicalDrive0 at 100 (512 bytes): The parameter is incorrect. (87)"},
        {"read-only handle", [&] { return ro->writeAt(sector, kFree).error().text(); },
         "WriteFile \\\\.\\PhysicalDrive0 at 41943040: Access is denied. (5)"},
        {"past the end", [&] { return d->writeAt(sector, 256 * MiB).error().text(); },
         "WriteFile \\\\.\\PhysicalDrive0 at 268435456: The drive cannot find the sector requested. (27)"},
        {"mounted volume", [&] { return d->writeAt(sector, 60 * MiB).error().text(); },
         "WriteFile \\\\.\\PhysicalDrive0 at 62914560: Access is denied. (5) (the range holds mounted volume "
         "\\\\?\\Volume{6c616200-0000-4002-8001-000010000001}\\)"},
    };
    // The table only stores lambdas; the calls are made here, through references to d, ro and odd,
    // which must still be alive.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.error) << c.name;
    // Locked, the volume's extent can be written.
    auto vol = devs.openVolume("\\\\?\\Volume{6c616200-0000-4002-8001-000010000001}");
    ASSERT_TRUE(vol) << vol.error().text();
    ASSERT_TRUE((*vol)->lock());
    // The write goes through the disk handle, though the lock is held by the volume handle. The
    // same write was refused in the table above.
    EXPECT_TRUE(d->writeAt(sector, 60 * MiB));
    // Resets the pointer inside the result, which closes the volume handle and ends the lock, so
    // the next write is refused again.
    vol->reset();
    EXPECT_FALSE(d->writeAt(sector, 60 * MiB));
}

// A volume lock holds for the whole lab, as Windows' holds for the whole
// machine: a second machine on the same folder (another process) cannot
// take it until the first lets go.
TEST_F(Devices, AVolumeLockHoldsForEveryMachineOnTheLab) {
    const char* path = "\\\\?\\Volume{6c616200-0000-4002-8001-000010000001}";
    auto mine = platform::platform().devices().openVolume(path);
    ASSERT_TRUE(mine) << mine.error().text();
    ASSERT_TRUE((*mine)->lock());
    auto other = LabMachine::open(dir());
    ASSERT_TRUE(other) << other.error().text();
    auto theirs = (*other)->devices().openVolume(path);
    ASSERT_TRUE(theirs) << theirs.error().text();
    auto refused = (*theirs)->lock();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("Access is denied. (5)"), std::string::npos) << refused.error().text();
    mine->reset();
    EXPECT_TRUE((*theirs)->lock());
}

TEST_F(Devices, FaultsStrikeAtTheirCall) {
    auto d = open();
    // Added after the open, yet it strikes the open handle: two writes pass and the third fails.
    addFault({{"kind", "deviceWrite"}, {"disk", 0}, {"afterWrites", 2}});
    EXPECT_TRUE(d->writeAt(sector, kFree));
    EXPECT_TRUE(d->writeAt(sector, kFree + 512));
    auto third = d->writeAt(sector, kFree + 1024);
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().text().find("I/O device error"), std::string::npos);
    // The refused write left the old zero byte, not 0x5A. The string is built by count because a
    // "\0" literal would compare as an empty string.
    EXPECT_EQ(readBytes(image(), kFree + 1024, 1), std::string(1, '\0'));

    // Drops the counting fault so that the writes below meet only the one added next.
    editLab([](nlohmann::json& j) { j["faults"] = nlohmann::json::array(); });
    // The offset lies inside a sector, and the fault strikes the write whose range covers it. The
    // write at kFree + 3584 ends just before kFree + 4096 and passes; the next one covers byte
    // kFree + 4103 and fails.
    addFault({{"kind", "deviceWrite"}, {"offset", kFree + 4096 + 7}, {"message", "bad sector"}});
    EXPECT_TRUE(d->writeAt(sector, kFree + 4096 - 512));
    EXPECT_EQ(d->writeAt(sector, kFree + 4096).error().text(), "bad sector");
    addFault({{"kind", "deviceRead"}, {"offset", 1 * MiB + 10}});
    std::vector<std::byte> buf(4096);
    EXPECT_TRUE(d->readAt(buf, 0));
    EXPECT_FALSE(d->readAt(buf, 1 * MiB));
    addFault({{"kind", "deviceSync"}});
    EXPECT_FALSE(d->sync());
    addFault({{"kind", "updateProperties"}, {"disk", 0}});
    EXPECT_FALSE(d->updateProperties());
    addFault({{"kind", "deviceOpen"}});
    EXPECT_FALSE(platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", DeviceAccess::Read));
}

// An unreadable range answers every read touching it as a failing disk does;
// a fault with `times` fails only the first calls it matches, then clears.
TEST_F(Devices, FaultsOverARangeAndFaultsThatClear) {
    auto d = open();
    std::vector<std::byte> buf(8192);
    auto read = [&](uint64_t at, size_t size) { return d->readAt(std::span(buf).first(size), at); };
    const std::string ioError = "The request could not be performed because of an I/O device error. (1117)";

    addFault({{"kind", "deviceRead"}, {"offset", kFree + 512}, {"length", 1536}});
    const struct {
        const char* name;
        uint64_t at;
        size_t size;
        bool fails;
    } reads[] = {
        {"the sector before", kFree, 512, false},
        {"reaching its first byte", kFree, 1024, true},
        {"its last sector", kFree + 1536, 512, true},
        {"the sector after", kFree + 2048, 512, false},
        {"holding it whole", kFree - 4096, 8192, true},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        auto n = read(r.at, r.size);
        ASSERT_EQ(!n, r.fails);
        if (r.fails) {
            EXPECT_EQ(n.error().text(), format("ReadFile \\\\.\\PhysicalDrive0 at %d: %s", r.at, ioError));
        }
    }

    editLab([](nlohmann::json& j) { j["faults"] = nlohmann::json::array(); });
    addFault({{"kind", "deviceRead"}, {"offset", kFree}, {"times", 2}});
    EXPECT_TRUE(read(kFree + 4096, 512));  // not a call it matches, not counted
    EXPECT_FALSE(read(kFree, 512));
    EXPECT_FALSE(read(kFree, 4096));
    EXPECT_TRUE(read(kFree, 512));
    EXPECT_TRUE(read(kFree, 512));

    // Writes clear the same way, in the offset form and after K writes; a
    // failed write leaves the bytes as they were.
    editLab([](nlohmann::json& j) { j["faults"] = nlohmann::json::array(); });
    addFault({{"kind", "deviceWrite"}, {"offset", kFree}, {"length", 4096}, {"times", 1}});
    EXPECT_FALSE(d->writeAt(sector, kFree + 1024));
    EXPECT_EQ(readBytes(image(), kFree + 1024, 1), std::string(1, '\0'));
    EXPECT_TRUE(d->writeAt(sector, kFree + 1024));
    EXPECT_EQ(readBytes(image(), kFree + 1024, 1), "Z");
    EXPECT_TRUE(d->writeAt(sector, kFree + 4096));  // outside the range
    editLab([](nlohmann::json& j) { j["faults"] = nlohmann::json::array(); });
    addFault({{"kind", "deviceWrite"}, {"afterWrites", 4}, {"times", 1}});  // three writes so far
    EXPECT_TRUE(d->writeAt(sector, kFree));
    EXPECT_FALSE(d->writeAt(sector, kFree));
    EXPECT_TRUE(d->writeAt(sector, kFree));
}

// The new fields are checked when lab.json is read and kept when the lab
// writes it back.
TEST_F(Devices, RangeAndTimesAreReadAndWritten) {
    const nlohmann::json base = nlohmann::json::parse(readFileBytes(dir() + "/lab.json"));
    const struct {
        nlohmann::json fault;
        const char* error;  // empty: accepted
    } cases[] = {
        {{{"kind", "deviceRead"}, {"offset", 4096}, {"length", 1536}, {"times", 2}}, ""},
        {{{"kind", "deviceWrite"}, {"offset", 4096}, {"times", 3}}, ""},
        {{{"kind", "deviceRead"}, {"offset", 4096}, {"length", 0}}, "lab.json lab.faults[0].length: want a number from 1"},
        {{{"kind", "deviceWrite"}, {"offset", 4096}, {"times", 0}}, "lab.json lab.faults[0].times: want a number from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        nlohmann::json lab = base;
        lab["faults"] = nlohmann::json::array({c.fault});
        auto config = readLabConfig(lab.dump());
        if (*c.error) {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(config) << config.error().text();
        auto again = readLabConfig(labConfigJson(*config));
        ASSERT_TRUE(again) << again.error().text();
        ASSERT_EQ(again->faults.size(), 1u);
        const FaultConfig& f = again->faults[0];
        EXPECT_EQ(f.length, c.fault.contains("length") ? std::optional<uint64_t>(c.fault["length"]) : std::nullopt);
        EXPECT_EQ(f.times, c.fault.contains("times") ? std::optional<uint64_t>(c.fault["times"]) : std::nullopt);
    }
}

TEST_F(Devices, VolumesLockOnceAndNotWhenBusy) {
    auto& devs = platform::platform().devices();
    for (const char* path : {"\\\\.\\C:", "\\\\?\\c:", "\\\\.\\E:"}) EXPECT_TRUE(devs.openVolume(path)) << path;
    // Refused in turn: a letter with no volume, a path without the device prefix, a volume name
    // with a trailing backslash, and an unknown GUID.
    for (const char* path : {"\\\\.\\Q:", "C:", "\\\\?\\Volume{6c616200-0000-4002-8001-000010000001}\\",
                             "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}"})
        EXPECT_FALSE(devs.openVolume(path)) << path;

    // Two handles on one volume, one by letter and one by GUID. The lock belongs to the volume, so
    // the second handle cannot take it while the first holds it.
    auto a = *devs.openVolume("\\\\.\\C:");
    auto b = *devs.openVolume("\\\\?\\Volume{6c616200-0000-4002-8001-000010000001}");
    ASSERT_TRUE(a->lock());
    EXPECT_EQ(b->lock().error().text(), "FSCTL_LOCK_VOLUME: Access is denied. (5)");
    EXPECT_TRUE(a->dismount());
    a.reset();  // closing the handle releases the lock
    EXPECT_TRUE(b->lock());
    // Frees C: so that the lock fault added below, not a held lock, is what refuses it.
    b.reset();

    // A busy volume can still be opened; only its lock is refused.
    editLab([](nlohmann::json& j) {
        for (auto& v : j["volumes"])
            if (v["driveLetter"] == "E") v["busy"] = true;
    });
    EXPECT_FALSE((*devs.openVolume("\\\\.\\E:"))->lock());
    // A fault's message replaces the whole error text, with no call name or code around it.
    addFault({{"kind", "volumeLock"}, {"volume", "C"}, {"message", "a file is open"}});
    EXPECT_EQ((*devs.openVolume("\\\\.\\C:"))->lock().error().text(), "a file is open");
    addFault({{"kind", "volumeDismount"}});
    EXPECT_FALSE((*devs.openVolume("\\\\.\\C:"))->dismount());
    addFault({{"kind", "volumeOpen"}, {"volume", "E"}, {"message", "no such volume now"}});
    EXPECT_EQ(devs.openVolume("\\\\.\\E:").error().text(), "no such volume now");
    // The RAM drive is in use by the running system.
    EXPECT_FALSE((*devs.openVolume("\\\\.\\X:"))->lock());
    EXPECT_TRUE(logged("volume.lock.refused"));
    EXPECT_TRUE(logged("volume.dismount"));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
