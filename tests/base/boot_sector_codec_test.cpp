// The boot sector codec: which sectors are boot sectors, where a volume keeps
// them, and that a patch changes the hidden-sectors field and nothing else,
// and only when it recorded the old place.
#include "internal/base/boot_sector_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/base/boot_sector_bytes.h"

namespace orlix::bootsector {
namespace {
namespace ORLIX_UNITY_ID {

using namespace test;

Bytes labHeader() {
    Bytes b(512);
    const std::string text = "ORLIX LAB VOLUME {6a1b2c3d-0000-4000-8000-0000000000c0}\n";
    std::memcpy(b.data(), text.data(), text.size());
    return b;
}

Bytes randomSector(uint32_t seed) {
    Bytes b(512);
    std::mt19937 rng(seed);
    for (auto& x : b) x = std::byte(static_cast<uint8_t>(rng()));
    return b;
}

template <typename Edit>
Bytes edited(Bytes b, Edit edit) {
    edit(b);
    return b;
}

constexpr uint64_t MiB = 1024 * 1024;

TEST(BootSectorCodec, RecognisesAndLaysOut) {
    const struct {
        const char* name;
        Bytes sector;
        uint64_t volumeBytes;
        FileSystem fileSystem;
        std::vector<Place> sectors;
    } cases[] = {
        {"NTFS: backup in the sector after the volume",
         ntfs(512, 32767, 18432),
         16 * MiB,
         FileSystem::Ntfs,
         {{Role::Main, 0}, {Role::Backup, 32767 * 512}}},
        {"NTFS on 4096 byte sectors",
         ntfs(4096, 4095, 2304),
         16 * MiB,
         FileSystem::Ntfs,
         {{Role::Main, 0}, {Role::Backup, 4095 * 4096}}},
        {"NTFS whose sector after the volume would lie past the partition: its last sector only",
         ntfs(512, 32768, 18432),
         16 * MiB,
         FileSystem::Ntfs,
         {{Role::Main, 0}, {Role::Backup, 32767 * 512}}},
        {"NTFS resized to whole clusters: the partition's last sector, then the one after the volume",
         ntfs(512, 32760, 18432),
         16 * MiB,
         FileSystem::Ntfs,
         {{Role::Main, 0}, {Role::Backup, 32767 * 512}, {Role::Backup, 32760 * 512}}},
        {"NTFS with a cluster size no encoding gives (0xF0)",
         edited(ntfs(4096, 4095, 2304), [](Bytes& b) { put(b, 0x0D, 1, 0xF0); }),
         16 * MiB,
         FileSystem::None,
         {}},
        {"NTFS with 2 MiB clusters",
         edited(ntfs(512, 32767, 18432), [](Bytes& b) { put(b, 0x0D, 1, 0xF4); }),
         16 * MiB,
         FileSystem::Ntfs,
         {{Role::Main, 0}, {Role::Backup, 32767 * 512}}},
        {"FAT32 with its backup at 6",
         fat32(512, 2048, 6),
         36 * MiB,
         FileSystem::Fat32,
         {{Role::Main, 0}, {Role::Backup, 6 * 512}}},
        {"FAT32 on 4096 byte sectors",
         fat32(4096, 256, 6),
         300 * MiB,
         FileSystem::Fat32,
         {{Role::Main, 0}, {Role::Backup, 6 * 4096}}},
        {"FAT32 without a backup (0)", fat32(512, 2048, 0), 36 * MiB, FileSystem::Fat32, {{Role::Main, 0}}},
        {"FAT32 without a backup (0xFFFF)", fat32(512, 2048, 0xFFFF), 36 * MiB, FileSystem::Fat32, {{Role::Main, 0}}},
        {"FAT32 whose backup lies past its reserved sectors",
         fat32(512, 2048, 40),
         36 * MiB,
         FileSystem::Fat32,
         {{Role::Main, 0}}},
        {"FAT16: one boot sector", fat16(18432), 8 * MiB, FileSystem::Fat12or16, {{Role::Main, 0}}},
        {"the lab's pattern header", labHeader(), 8 * MiB, FileSystem::None, {}},
        {"zeros", Bytes(512), 8 * MiB, FileSystem::None, {}},
        {"random bytes", randomSector(7), 8 * MiB, FileSystem::None, {}},
        {"random bytes with a boot signature",
         edited(randomSector(8), [](Bytes& b) { put(b, 0x1FE, 2, 0xAA55); }),
         8 * MiB,
         FileSystem::None,
         {}},
        {"NTFS without the signature",
         edited(ntfs(512, 32767, 18432), [](Bytes& b) { put(b, 0x1FE, 2, 0); }),
         16 * MiB,
         FileSystem::None,
         {}},
        {"NTFS with 520 bytes per sector",
         edited(ntfs(512, 32767, 18432), [](Bytes& b) { put(b, 0x0B, 2, 520); }),
         16 * MiB,
         FileSystem::None,
         {}},
        {"NTFS with no total sectors", ntfs(512, 0, 18432), 16 * MiB, FileSystem::None, {}},
        {"FAT with 3 sectors per cluster",
         edited(fat16(18432), [](Bytes& b) { put(b, 0x0D, 1, 3); }),
         8 * MiB,
         FileSystem::None,
         {}},
        {"FAT with no reserved sectors",
         edited(fat16(18432), [](Bytes& b) { put(b, 0x0E, 2, 0); }),
         8 * MiB,
         FileSystem::None,
         {}},
        {"FAT with root entries and no FAT16 size",
         edited(fat16(18432), [](Bytes& b) { put(b, 0x16, 2, 0); }),
         8 * MiB,
         FileSystem::None,
         {}},
        {"exFAT (its parameter block is zero)", blank(512, "EXFAT   "), 8 * MiB, FileSystem::None, {}},
        {"a sector shorter than a boot sector",
         edited(fat16(18432), [](Bytes& b) { b.resize(511); }),
         8 * MiB,
         FileSystem::None,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recognise(c.sector), c.fileSystem);
        const Layout layout = layoutOf(c.sector, c.volumeBytes);
        EXPECT_EQ(layout.fileSystem, c.fileSystem);
        ASSERT_EQ(layout.sectors.size(), c.sectors.size());
        for (size_t i = 0; i < c.sectors.size(); ++i) {
            EXPECT_EQ(layout.sectors[i].role, c.sectors[i].role) << i;
            EXPECT_EQ(layout.sectors[i].offset, c.sectors[i].offset) << i;
        }
        EXPECT_EQ(hiddenSectors(c.sector).has_value(), c.fileSystem != FileSystem::None);
    }
}

TEST(BootSectorCodec, PatchesOnlyAFieldThatRecordedTheOldPlace) {
    constexpr uint64_t oldFirst = 763904, newFirst = 894976;
    const struct {
        const char* name;
        Bytes sector;
        FileSystem expected;
        uint64_t oldFirst, newFirst;
        PatchOutcome outcome;
        uint32_t recorded;
        bool warns;
    } cases[] = {
        {"NTFS", ntfs(512, 32767, oldFirst), FileSystem::Ntfs, oldFirst, newFirst, PatchOutcome::Changed, oldFirst,
         false},
        {"NTFS backup on 4096 byte sectors", ntfs(4096, 4095, oldFirst / 8), FileSystem::Ntfs, oldFirst / 8,
         newFirst / 8, PatchOutcome::Changed, oldFirst / 8, false},
        {"FAT32", fat32(512, oldFirst, 6), FileSystem::Fat32, oldFirst, newFirst, PatchOutcome::Changed, oldFirst,
         false},
        {"FAT16", fat16(oldFirst), FileSystem::Fat12or16, oldFirst, newFirst, PatchOutcome::Changed, oldFirst, false},
        {"a move to the left", fat16(newFirst), FileSystem::Fat12or16, newFirst, oldFirst, PatchOutcome::Changed,
         newFirst, false},
        {"already at the new place", ntfs(512, 32767, newFirst), FileSystem::Ntfs, oldFirst, newFirst,
         PatchOutcome::AlreadyNew, newFirst, false},
        {"0: no place recorded", ntfs(512, 32767, 0), FileSystem::Ntfs, oldFirst, newFirst, PatchOutcome::OtherValue, 0,
         false},
        {"some third place", fat32(512, 63, 6), FileSystem::Fat32, oldFirst, newFirst, PatchOutcome::OtherValue, 63,
         false},
        {"the lab's pattern header", labHeader(), FileSystem::Ntfs, oldFirst, newFirst, PatchOutcome::NotBootSector, 0,
         false},
        {"zeros", Bytes(512), FileSystem::Fat32, 0, newFirst, PatchOutcome::NotBootSector, 0, false},
        {"random bytes", randomSector(9), FileSystem::Fat12or16, oldFirst, newFirst, PatchOutcome::NotBootSector, 0,
         false},
        {"a boot sector of another file system", fat16(oldFirst), FileSystem::Ntfs, oldFirst, newFirst,
         PatchOutcome::NotBootSector, 0, false},
        {"a new first sector past 32 bits", ntfs(512, 32767, 0xFFFFF000), FileSystem::Ntfs, 0xFFFFF000, 0x100000000,
         PatchOutcome::CannotRecord, 0xFFFFF000, true},
        {"an old first sector past 32 bits", ntfs(512, 32767, 0), FileSystem::Ntfs, 0x100000800, 0x100000000,
         PatchOutcome::OtherValue, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sector = c.sector;
        const PatchResult r = patchHiddenSectors(sector, c.expected, c.oldFirst, c.newFirst);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.recorded, c.recorded);
        EXPECT_EQ(!r.warning.empty(), c.warns) << r.warning;
        Bytes wanted = c.sector;
        if (c.outcome == PatchOutcome::Changed) put(wanted, 0x1C, 4, c.newFirst);
        EXPECT_EQ(sector, wanted) << "only the field may change, and only when it recorded the old place";
        if (c.outcome == PatchOutcome::Changed) {
            EXPECT_EQ(hiddenOf(sector), c.newFirst);
        }
    }
}

TEST(BootSectorCodec, PatchingTwiceChangesNothingMore) {
    Bytes sector = ntfs(512, 32767, 2048);
    ASSERT_EQ(patchHiddenSectors(sector, FileSystem::Ntfs, 2048, 6144).outcome, PatchOutcome::Changed);
    const Bytes once = sector;
    EXPECT_EQ(patchHiddenSectors(sector, FileSystem::Ntfs, 2048, 6144).outcome, PatchOutcome::AlreadyNew);
    EXPECT_EQ(sector, once);
    EXPECT_EQ(hiddenSectors(sector), 6144u);
}

TEST(BootSectorCodec, WarningSaysWhatStaysRecorded) {
    Bytes sector = fat32(512, 4000000000u, 6);
    const PatchResult r = patchHiddenSectors(sector, FileSystem::Fat32, 4000000000u, 4300000000u);
    EXPECT_EQ(r.warning,
              "the hidden sectors field holds 32 bits and cannot record first sector 4300000000; it still records "
              "4000000000");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::bootsector
