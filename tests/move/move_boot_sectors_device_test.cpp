// The boot sector step of a move on a disk in memory: what it writes (whole
// disk sectors, each once, then a flush), what it leaves alone, and that a
// failure becomes a warning instead of a note that claims a change.
#include <gtest/gtest.h>

#include <optional>

#include "internal/engine/v1/move_boot_sectors.h"
#include "tests/base/boot_sector_bytes.h"
#include "tests/move/memory_device.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using bootsector::test::Bytes;
using bootsector::test::fat32;
using bootsector::test::hiddenOf;
using bootsector::test::ntfs;
using test::DeviceCall;
using test::SyncingMemoryDevice;

constexpr uint64_t KiB = 1024;
constexpr uint64_t kDiskBytes = 1024 * KiB;
constexpr uint64_t kOld = 512 * KiB, kFinal = 256 * KiB, kSize = 128 * KiB;

// The memory disk seen at `base` on: a disk far larger than memory, of which
// only the first MiB past `base` is ever touched.
class ShiftedDevice final : public platform::ReaderWriterAt, public platform::Syncer {
public:
    ShiftedDevice(SyncingMemoryDevice& inner, uint64_t base) : inner_(inner), base_(base) {}
    Result<size_t> readAt(std::span<std::byte> b, uint64_t at) override { return inner_.readAt(b, at - base_); }
    Result<size_t> writeAt(std::span<const std::byte> b, uint64_t at) override { return inner_.writeAt(b, at - base_); }
    Status sync() override { return inner_.sync(); }

private:
    SyncingMemoryDevice& inner_;
    uint64_t base_;
};

enum class Fault { None, Write, Flush, Lock };

struct Sector {
    uint64_t at;  // from the volume's start
    Bytes bytes;
};

struct Case {
    const char* name;
    uint32_t sectorSize;
    std::vector<Sector> sectors;  // put at the destination
    Fault fault;
    std::vector<DeviceCall> writes;     // expected, offsets from the destination
    std::vector<uint32_t> fieldsAfter;  // of `sectors`, in order
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    uint64_t base = 0;         // the disk's bytes start here
    uint64_t oldAbsolute = 0;  // where the volume was; 0: base + kOld
};

// Fields in first sectors of 512 bytes: the old place is 1024, the new 512;
// of 4096 bytes: 128 and 64.
const Case kCases[] = {
    {"NTFS: its boot sector and the backup after its last sector",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 1024)}, {kSize - 512, ntfs(512, kSize / 512 - 1, 1024)}},
     Fault::None,
     {{true, 0, 512}, {true, kSize - 512, 512}},
     {512, 512},
     {"boot sectors record first sector 512 (was 1024): boot sector, backup boot sector"},
     {}},
    {"FAT32 of 512-byte sectors on a 4096-byte disk: both in one disk sector, written once",
     4096,
     {{0, fat32(512, 128, 6)}, {6 * 512, fat32(512, 128, 6)}},
     Fault::None,
     {{true, 0, 4096}},
     {64, 64},
     {"boot sectors record first sector 64 (was 128): boot sector, backup boot sector"},
     {}},
    {"NTFS whose backup is gone",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 1024)}},
     Fault::None,
     {{true, 0, 512}},
     {512},
     {"boot sectors record first sector 512 (was 1024): boot sector",
      "backup boot sector at +130560 holds no NTFS boot sector: left as it is"},
     {}},
    {"already at the new place",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 512)}, {kSize - 512, ntfs(512, kSize / 512 - 1, 512)}},
     Fault::None,
     {},
     {512, 512},
     {"boot sectors already record first sector 512: boot sector, backup boot sector"},
     {}},
    {"0 and a third place are left as they are",
     4096,
     {{0, fat32(4096, 0, 6)}, {6 * 4096, fat32(4096, 2048, 6)}},
     Fault::None,
     {},
     {0, 2048},
     {"boot sector records first sector 0, not the old first sector 128: left as it is",
      "backup boot sector records first sector 2048, not the old first sector 128: left as it is"},
     {}},
    {"no boot sector", 512, {}, Fault::None, {}, {}, {}, {}},
    {"a write fails",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 1024)}, {kSize - 512, ntfs(512, kSize / 512 - 1, 1024)}},
     Fault::Write,
     {{true, 0, 512}},
     {1024, 1024},
     {},
     {"boot sectors not updated: write boot sector at 262144: injected write failure"}},
    {"the flush fails",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 1024)}},
     Fault::Flush,
     {{true, 0, 512}},
     {512},
     {"backup boot sector at +130560 holds no NTFS boot sector: left as it is"},
     {"boot sectors not updated: flush boot sectors: injected flush failure"}},
    {"the volume cannot be locked",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 1024)}},
     Fault::Lock,
     {},
     {1024},
     {"backup boot sector at +130560 holds no NTFS boot sector: left as it is"},
     {"boot sectors not updated: lock refused"}},
    {"a new first sector past 32 bits",
     512,
     {{0, ntfs(512, kSize / 512 - 1, 0xFFFFF800)}, {kSize - 512, ntfs(512, kSize / 512 - 1, 0xFFFFF800)}},
     Fault::None,
     {},
     {0xFFFFF800, 0xFFFFF800},
     {},
     {"boot sector: the hidden sectors field holds 32 bits and cannot record first sector 4294967296; it still "
      "records 4294965248",
      "backup boot sector: the hidden sectors field holds 32 bits and cannot record first sector 4294967296; it "
      "still records 4294965248"},
     (uint64_t{1} << 32) * 512 - kFinal,
     (uint64_t{1} << 32) * 512 - 1024 * KiB},
};

TEST(MoveBootSectorsDevice, WritesWholeSectorsOnceAndOnlyWhatRecordedTheOldPlace) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SyncingMemoryDevice memory(kDiskBytes);
        memory.fillPattern(3);
        for (const Sector& s : c.sectors)
            std::copy(s.bytes.begin(), s.bytes.end(), memory.data.begin() + static_cast<ptrdiff_t>(kFinal + s.at));
        if (c.fault == Fault::Write) memory.failWrite = [](uint64_t, uint64_t) { return true; };
        if (c.fault == Fault::Flush) memory.failSyncAt = 1;
        const std::vector<std::byte> before = memory.data;
        ShiftedDevice disk(memory, c.base);

        const uint64_t old = c.oldAbsolute != 0 ? c.oldAbsolute : c.base + kOld;
        const movedVolumePlace place{c.sectorSize, old, c.base + kFinal, kSize};
        std::vector<MovePartitionCheckpoint> recorded;
        MoveCheckpointFunc record = [&](const MovePartitionCheckpoint& cp) -> Status {
            recorded.push_back(cp);
            return ok();
        };
        std::function<Status()> lock;
        if (c.fault == Fault::Lock) lock = [] { return Status(fail(Error::make("lock refused"))); };
        const MoveDirection direction = old > place.finalOffset ? MoveDirection::Left : MoveDirection::Right;
        const bootSectorsOutcome out = updateMovedBootSectors(disk, place, direction, record, {}, lock);

        EXPECT_EQ(out.notes, c.notes);
        EXPECT_EQ(out.warnings, c.warnings);
        std::vector<DeviceCall> writes;
        for (const DeviceCall& call : memory.calls)
            if (call.write) writes.push_back({true, call.offset - kFinal, call.size});
        ASSERT_EQ(writes.size(), c.writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].offset, c.writes[i].offset) << i;
            EXPECT_EQ(writes[i].size, c.writes[i].size) << i;
        }
        for (const DeviceCall& call : memory.calls) {
            EXPECT_EQ(call.offset % c.sectorSize, 0u);
            EXPECT_EQ(call.size % c.sectorSize, 0u);
        }
        for (size_t i = 0; i < c.sectors.size(); ++i)
            EXPECT_EQ(hiddenOf(memory.data, kFinal + c.sectors[i].at), c.fieldsAfter[i]) << i;
        // Nothing but the fields changed.
        std::vector<std::byte> fieldsRestored = memory.data;
        for (const Sector& s : c.sectors)
            std::copy_n(before.begin() + static_cast<ptrdiff_t>(kFinal + s.at + 0x1C), 4,
                        fieldsRestored.begin() + static_cast<ptrdiff_t>(kFinal + s.at + 0x1C));
        EXPECT_TRUE(test::sameBytes(fieldsRestored, before));

        const bool changed = c.fault == Fault::None && !c.writes.empty();
        EXPECT_EQ(memory.syncedAfterWrites.size(), c.writes.empty() ? 0u : (c.fault == Fault::Write ? 0u : 1u));
        ASSERT_EQ(recorded.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(recorded[0].Name, "boot_sectors_updated");
            EXPECT_EQ(recorded[0].Message, c.notes.front());
            EXPECT_EQ(recorded[0].FinalOffset, c.base + kFinal);
            EXPECT_EQ(memory.syncedAfterWrites, std::vector<size_t>{c.writes.size()});
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
