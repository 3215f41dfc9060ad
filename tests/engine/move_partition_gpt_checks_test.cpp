// A move must refuse a table whose copies are each intact (good CRCs) but do
// not form one sound table, before it writes a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "internal/base/gpt_codec.h"
#include "internal/engine/v1/move_partition_gpt.h"
#include "tests/move/gpt_image.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::kSector;

constexpr uint64_t MiB = 1024 * 1024;
const std::string guidEfi = "{aaaaaaaa-0000-0000-0000-000000000001}";
const std::string guidA = "{aaaaaaaa-0000-0000-0000-00000000000a}";
const std::string guidB = "{aaaaaaaa-0000-0000-0000-00000000000b}";

// 8 MiB: 16384 sectors; arrays at LBA 2 and 16351; usable 34..16350.
//   entry 0 EFI [2048,4095], entry 1 A [6144,8191], entry 2 B [12288,14335]
constexpr uint64_t kBackupHeaderLBA = 16383;
constexpr uint64_t kBackupArrayLBA = 16351;

// Builds the disk mapped out above in memory and offers two ways to spoil it. The editors change
// bytes directly in `dev.data` and then recompute the CRCs, while `moveARight` and `commitARight`
// send the same request through the checking call and the writing call, so a test can compare
// their answers.
struct Disk {
    test::SyncingMemoryDevice dev{8 * MiB};

    explicit Disk(const std::function<void(std::span<std::byte>)>& tweakArray = {}) {
        dev.fillPattern(7);
        test::writeGpt(dev,
                       {{std::string(gpt::kTypeEfiSystem), guidEfi, 2048, 4095},
                        {std::string(gpt::kTypeBasicData), guidA, 6144, 8191},
                        {std::string(gpt::kTypeBasicData), guidB, 12288, 14335}},
                       tweakArray);
        // Drops the calls logged during setup, so later assertions on `calls` see the code under
        // test alone.
        dev.calls.clear();
    }
    // A live view into the image, not a copy. Writing through it changes the disk without going
    // through the device's own calls. `lba` must be below 16384, because `subspan` does no range
    // check.
    std::span<std::byte> sector(uint64_t lba) { return std::span(dev.data).subspan(lba * kSector, kSector); }
    // Changes header fields and stores the header with a fresh CRC, so only
    // the checks past the CRC can see the change.
    void editHeader(uint64_t lba, const std::function<void(gpt::Header&)>& edit) {
        // The header is decoded, changed and encoded again rather than patched in place. It must
        // therefore still parse when an edit begins, even if an earlier edit has already altered
        // it.
        gpt::Header h = gpt::parseHeader(sector(lba), lba).value();
        edit(h);
        const auto bytes = gpt::serializeHeader(h, kSector);
        std::memcpy(sector(lba).data(), bytes.data(), kSector);
    }
    // Rewrites a copy's array bytes (with `edit`) and its header's array CRC.
    void editArray(uint64_t headerLBA, const std::function<void(std::span<std::byte>)>& edit) {
        gpt::Header h = gpt::parseHeader(sector(headerLBA), headerLBA).value();
        // The array is found through the header's own start LBA and size, so the same code serves
        // both copies: header 16383 leads to the array at 16351.
        auto array = std::span(dev.data).subspan(h.partitionEntryLba * kSector, h.arrayBytes());
        edit(array);
        // Must come after `edit`: the array CRC is computed from the changed bytes. Going through
        // `editHeader` then renews the header CRC, which covers the array CRC field.
        editHeader(headerLBA, [&](gpt::Header& x) { gpt::setArrayCrc(x, array); });
    }
    // The dry run. 2 MiB is 4096 sectors, so A goes from [6144,8191] to [10240,12287] and ends
    // exactly one sector before B at 12288. The result is the new start in bytes.
    Result<uint64_t> moveARight() {
        return validateGPTPartitionEntryForMove(dev, {.sectorSize = kSector,
                                                      .partitionGUID = guidA,
                                                      .originalOffset = 6144 * kSector,
                                                      .originalSize = 1 * MiB,
                                                      .moveOffsetBytes = 2 * MiB,
                                                      .direction = MoveDirection::Right});
    }
    // Keep these fields equal to those in `moveARight`; the tests expect both calls to give the
    // same target or the same refusal.
    Result<uint64_t> commitARight() {
        return updateGPTPartitionEntryForMove(dev,
                                              {.sectorSize = kSector,
                                               .partitionGUID = guidA,
                                               .originalOffset = 6144 * kSector,
                                               .originalSize = 1 * MiB,
                                               .moveOffsetBytes = 2 * MiB,
                                               .direction = MoveDirection::Right},
                                              {}, {});
    }
};

// The baseline for the refusals below: with no damage the same request goes through, so a refusal
// there comes from the damage and not from the fixture or the request.
TEST(MovePartitionGptChecks, SoundTableMoves) {
    Disk d;
    EXPECT_TRUE(checkGPTDiskTable(d.dev, kSector));
    ASSERT_EQ(d.moveARight().value(), 10240 * kSector);
    ASSERT_EQ(d.commitARight().value(), 10240 * kSector);
    EXPECT_TRUE(checkGPTDiskTable(d.dev, kSector)) << "the moved table is sound";
}

TEST(MovePartitionGptChecks, CopiesThatDoNotFormOneTableAreRefusedBeforeAnyWrite) {
    const struct {
        const char* name;
        // Each damage leaves valid CRCs behind, so the refusal has to come from comparing fields
        // and copies.
        std::function<void(Disk&)> damage;
        const char* error;
    } cases[] = {
        {"primary names itself as the backup",
         [](Disk& d) { d.editHeader(1, [](gpt::Header& h) { h.backupLba = 1; }); },
         "damaged GPT: backup GPT header LBA 1 is not after the last usable LBA 16350"},
        {"backup names a wrong primary",
         [](Disk& d) { d.editHeader(kBackupHeaderLBA, [](gpt::Header& h) { h.backupLba = 5; }); },
         "damaged GPT: GPT headers do not name each other: primary at LBA 1 names LBA 16383, backup at LBA 16383 "
         "names LBA 5"},
        {"primary array inside the usable area",
         [](Disk& d) {
             // The 32 array sectors are copied to their new place before the header points there.
             // Without the copy the array CRC would not match, and the case would no longer test
             // the overlap. The copy fills LBA 34 to 34+32-1 = 65, as the message says.
             std::memcpy(d.sector(34).data(), d.sector(2).data(), 32 * kSector);
             d.editHeader(1, [](gpt::Header& h) { h.partitionEntryLba = 34; });
         },
         "damaged GPT: primary GPT entry array [34,65] overlaps the usable area [34,16350]"},
        {"backup array is the primary array",
         [](Disk& d) { d.editHeader(kBackupHeaderLBA, [](gpt::Header& h) { h.partitionEntryLba = 2; }); },
         "damaged GPT: primary GPT entry array [2,33] overlaps the backup array [2,33]"},
        {"backup usable area differs",
         [](Disk& d) { d.editHeader(kBackupHeaderLBA, [](gpt::Header& h) { h.lastUsableLba = 16000; }); },
         "damaged GPT: usable range differs: primary [34,16350], backup [34,16000]"},
        {"backup entries differ",
         [](Disk& d) {
             // Byte 2*128+56 = 312 is the first byte of entry 2's name. Flipping one bit there
             // leaves types, GUIDs and extents alone, so nothing but a comparison of the two
             // arrays can notice.
             d.editArray(kBackupHeaderLBA, [](std::span<std::byte> a) { a[2 * 128 + 56] ^= std::byte{1}; });
         },
         "damaged GPT: entry arrays differ at entry 2"},
        {"unknown revision", [](Disk& d) { d.editHeader(1, [](gpt::Header& h) { h.revision = 0x00020000; }); },
         "damaged GPT: unsupported GPT header revision 00020000 at LBA 1"},
        {"usable area starts at the primary header",
         [](Disk& d) {
             // Both headers get the same value. Changing one alone would make the usable ranges
             // differ, which is refused with another message.
             for (uint64_t lba : {uint64_t{1}, kBackupHeaderLBA})
                 d.editHeader(lba, [](gpt::Header& h) { h.firstUsableLba = 1; });
         },
         "damaged GPT: GPT first usable LBA 1 is not after the primary header at LBA 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk d;
        c.damage(d);
        d.dev.calls.clear();
        // Copied after the damage, so the later comparison covers just what the two move calls
        // did.
        const auto before = d.dev.data;
        auto dry = d.moveARight();
        ASSERT_FALSE(dry);
        EXPECT_EQ(dry.error().text(), c.error);
        auto committed = d.commitARight();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().text(), c.error);
        // The count and the byte comparison complement each other: rewriting identical bytes would
        // escape the comparison, but not the count.
        EXPECT_EQ(d.dev.writes(), 0u);
        EXPECT_TRUE(d.dev.data == before);
        EXPECT_FALSE(checkGPTDiskTable(d.dev, kSector));
    }
}

TEST(MovePartitionGptChecks, OversizedArrayIsRefusedBeforeItIsRead) {
    // The products are 2 MiB, 512 MiB and 32 GiB. The last is 2^28 * 2^7 = 2^35, which would wrap
    // to 0 in 32-bit arithmetic and look harmless, so the size has to be computed in 64 bits.
    const struct {
        uint32_t entries, entrySize;
        const char* error;
    } cases[] = {
        {16384, 128, "GPT partition array of 2097152 bytes is larger than the supported 1048576 bytes"},
        {128, 0x400000, "GPT partition array of 536870912 bytes is larger than the supported 1048576 bytes"},
        {0x10000000, 128, "invalid GPT partition array size 34359738368"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Disk d;
        // Both headers claim the size because the two paths name different copies: the move
        // reports the backup array, the table check the primary.
        for (uint64_t lba : {uint64_t{1}, kBackupHeaderLBA})
            d.editHeader(lba, [&](gpt::Header& h) {
                h.numberOfEntries = c.entries;
                h.sizeOfPartitionEntry = c.entrySize;
            });
        d.dev.calls.clear();
        auto dry = d.moveARight();
        ASSERT_FALSE(dry);
        EXPECT_EQ(dry.error().text(), std::string("update backup GPT array: ") + c.error);
        // A refusal alone would not show that it came before the read. No logged call may exceed
        // the limit, whatever size the header claims.
        for (const auto& call : d.dev.calls) EXPECT_LE(call.size, 1 * MiB) << "read at " << call.offset;
        auto table = checkGPTDiskTable(d.dev, kSector);
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error().text(), std::string("read primary GPT array: ") + c.error);
    }
}

TEST(MovePartitionGptChecks, LargestSupportedArrayIsRead) {
    gpt::Header h;
    h.sizeOfPartitionEntry = 128;
    // The limit is inclusive: 8192 * 128 = 1048576 passes, while one more entry gives 1048704 and
    // fails.
    h.numberOfEntries = 8192;  // exactly 1 MiB
    EXPECT_TRUE(gpt::checkSupportedArraySize(h));
    h.numberOfEntries = 8193;
    EXPECT_FALSE(gpt::checkSupportedArraySize(h));
}

TEST(MovePartitionGptChecks, DuplicateGuidOfTheMovingPartitionIsRefused) {
    // Entry 3 claims A's GUID and sits where A would land.
    auto duplicate = [](std::span<std::byte> array) {
        gpt::Entry e;
        e.type = gpt::parseGuid(gpt::kTypeBasicData).value();
        e.unique = gpt::parseGuid(guidA).value();
        e.firstLba = 10240;
        e.lastLba = 11263;
        gpt::serializeEntry(e, gpt::entryBytes(array, 128, 3));
    };
    // The duplicate goes in through the constructor. `editArray` would change one copy, and arrays
    // that differ are refused for that reason alone.
    Disk d(duplicate);
    const auto before = d.dev.data;
    const std::string error =
        "update backup GPT array: partition GUID aaaaaaaa-0000-0000-0000-00000000000a appears in GPT entries 1 and 3";
    auto dry = d.moveARight();
    ASSERT_FALSE(dry);
    EXPECT_EQ(dry.error().text(), error);
    auto committed = d.commitARight();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text(), error);
    EXPECT_TRUE(d.dev.data == before);

    std::vector<std::byte> array(128 * 128);
    duplicate(array);
    // Entry 3 is read back and stored in slot 1 with the range [100,199], giving two entries with
    // one GUID. The remaining slots stay zeroed, which GPT treats as unused.
    gpt::Entry own = gpt::parseEntry(gpt::entryBytes(std::span<const std::byte>(array), 128, 3));
    own.firstLba = 100;
    own.lastLba = 199;
    gpt::serializeEntry(own, gpt::entryBytes(std::span<std::byte>(array), 128, 1));
    const gpt::Guid a = gpt::parseGuid(guidA).value();
    // The target 20000 to 21000 touches neither entry, so just the duplicate can cause the
    // refusal. Called directly, the check returns its text without the "update backup GPT array"
    // prefix.
    auto direct = validateGPTMoveDoesNotOverlap(array, 128, a, 20000, 21000);
    ASSERT_FALSE(direct) << "a duplicate is refused even where nothing overlaps";
    EXPECT_EQ(direct.error().text(),
              "partition GUID aaaaaaaa-0000-0000-0000-00000000000a appears in GPT entries 1 and 3");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
