/*
 * Builds an 8 MiB in-memory GPT disk and checks that moving one partition entry rewrites both
 * table copies in a fixed order, or refuses without writing. Each scenario starts from a fresh
 * fixture, calls the dry run or the commit on it, then compares raw disk bytes, recorded device
 * calls, checkpoints and error texts. The commit is expected to write and flush the backup copy
 * before it touches the primary, and several tests depend on that order. The last test covers the
 * GUID and LBA arithmetic helpers without a disk.
 */
#include "internal/engine/v1/move_partition_gpt.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/base/crc32.h"
#include "internal/base/format.h"
#include "tests/move/gpt_image.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::GptPart;
using test::kSector;
using test::sameBytes;
using test::SyncingMemoryDevice;

constexpr uint64_t MiB = 1024 * 1024;
constexpr std::string_view kBasic = gpt::kTypeBasicData;
constexpr std::string_view kEfi = gpt::kTypeEfiSystem;
// The braces are part of the input: requests pass them, while the expected error texts show the
// GUID without them, so the code under test has to normalise before comparing or printing.
const std::string guidEfi = "{aaaaaaaa-0000-0000-0000-000000000001}";
const std::string guidA = "{aaaaaaaa-0000-0000-0000-00000000000a}";
const std::string guidB = "{aaaaaaaa-0000-0000-0000-00000000000b}";
const std::string guidC = "{aaaaaaaa-0000-0000-0000-00000000000c}";

// 8 MiB disk: 16384 sectors; arrays at LBA 2 and 16351; usable 34..16350.
//   entry 0  EFI  [2048, 4095]
//   entry 1  A    [6144, 8191]   (3 MiB, 1 MiB long)
//   entry 2  B    [10240, 12287]
//   entry 3  unused
//   entry 4  C    [14336, 16349]
constexpr uint64_t kDiskBytes = 8 * MiB;
// The last sector of the disk: 8 MiB / 512 = 16384 sectors, numbered 0 to 16383.
constexpr uint64_t kBackupHeaderLBA = 16383;
// The entry array is 128 entries of 128 bytes, 16384 bytes or 32 sectors, and sits directly before
// the backup header: 16383 - 32 = 16351. That makes 16350 the last usable LBA.
constexpr uint64_t kBackupArrayLBA = 16351;

// One disk image plus everything a commit reports through its callbacks. Tests that share a
// fixture between calls also share its disk contents, so a commit changes what a later validate
// sees.
struct GptFixture {
    SyncingMemoryDevice dev{kDiskBytes};
    std::vector<MovePartitionCheckpoint> checkpoints;
    std::vector<std::string> warnings;

    // The tweak edits the raw entry array while the image is being built. The image still verifies
    // afterwards, as the name test shows by committing on a tweaked disk, so use this for odd but
    // valid content and corrupt() for damage.
    explicit GptFixture(const std::function<void(std::span<std::byte>)>& tweak = {}) {
        // The background goes in before the GPT; filling afterwards would overwrite the tables.
        dev.fillPattern(11);
        // List position is entry index, which the tests rely on when they address entry 1 or
        // expect "partition entry 2" in an error. The all-zero fourth element keeps index 3 as a
        // hole, so C lands at index 4 and a scan has to continue past an unused slot.
        test::writeGpt(dev,
                       {{std::string(kEfi), guidEfi, 2048, 4095, "EFI system partition"},
                        {std::string(kBasic), guidA, 6144, 8191, "Basic data A"},
                        {std::string(kBasic), guidB, 10240, 12287, "Basic data B"},
                        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000", 0, 0, ""},
                        {std::string(kBasic), guidC, 14336, 16349, "Basic data C"}},
                       tweak);
        // Forgets device calls made while building the image, so later assertions on calls and
        // write counts see only the move itself.
        dev.calls.clear();
    }

    // Dry run. It takes the same request as commit() but has no callbacks, and tests expect it to
    // return the new byte offset with no write made.
    Result<uint64_t> validate(const std::string& guid, uint64_t offset, uint64_t size, uint64_t distance,
                              MoveDirection direction) {
        return validateGPTPartitionEntryForMove(dev, {.sectorSize = kSector,
                                                      .partitionGUID = guid,
                                                      .originalOffset = offset,
                                                      .originalSize = size,
                                                      .moveOffsetBytes = distance,
                                                      .direction = direction});
    }
    // Real run on the same request. Offset and size describe where the caller believes the
    // partition is now, and they must match the entry on disk; distance is an unsigned byte count
    // whose sign comes from direction.
    Result<uint64_t> commit(const std::string& guid, uint64_t offset, uint64_t size, uint64_t distance,
                            MoveDirection direction) {
        return updateGPTPartitionEntryForMove(
            dev,
            {.sectorSize = kSector,
             .partitionGUID = guid,
             .originalOffset = offset,
             .originalSize = size,
             .moveOffsetBytes = distance,
             .direction = direction},
            [this](const MovePartitionCheckpoint& cp) -> Status {
                // Reporting success here keeps the warning callback out of play; the test for
                // failing checkpoints passes its own callback instead.
                checkpoints.push_back(cp);
                return ok();
            },
            [this](const MovePartitionCheckpoint& cp, const Error& e) { warnings.push_back(cp.Name + e.text()); });
    }
    // Flips one byte and keeps everything else.
    void corrupt(uint64_t offset) { dev.data[offset] ^= std::byte{0x40}; }
};

// Byte position of an entry on the disk. For example entry 1 of the primary array is at 2 * 512 +
// 128 = 1152.
uint64_t entryOffset(uint64_t arrayLBA, uint64_t index) { return arrayLBA * kSector + index * 128; }

// Offsets at which two snapshots differ. The loop is bounded by the first one, so the second must
// be at least as long.
std::set<uint64_t> changedBytes(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    std::set<uint64_t> out;
    for (uint64_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) out.insert(i);
    return out;
}

// Adds the half-open range from..from+len-1; a length of zero adds nothing.
void addRange(std::set<uint64_t>& s, uint64_t from, uint64_t len) {
    for (uint64_t i = 0; i < len; ++i) s.insert(from + i);
}

// The LBA serves twice: to cut out the sector and to tell the parser where the header was read
// from. Use it only where the header is expected to parse, since the result is unwrapped
// unchecked.
gpt::Header readHeader(const std::vector<std::byte>& disk, uint64_t lba) {
    return gpt::parseHeader(std::span(disk).subspan(lba * kSector, kSector), lba).value();
}

TEST(MovePartitionGpt, MoveChangesOnlyTheEntryRangeAndCrcs) {
    // The distance equals both the length of A and the free gap on either side, so each move ends
    // flush against a neighbour: 4096 follows EFI's 4095, and 10239 precedes B's 10240. One sector
    // more is refused in the refusal test.
    const struct {
        MoveDirection direction;
        uint64_t distance, first, last;
    } cases[] = {
        {MoveDirection::Left, 1 * MiB, 4096, 6143},    // ends just before... starts just after the EFI partition
        {MoveDirection::Right, 1 * MiB, 8192, 10239},  // ends at the sector before B
    };
    for (auto& c : cases) {
        SCOPED_TRACE(moveDirectionName(c.direction));
        GptFixture f;
        const auto before = f.dev.data;
        // The result is a byte offset, not an LBA: moving left gives 4096 * 512 = 2 MiB.
        ASSERT_EQ(f.validate(guidA, 3 * MiB, 1 * MiB, c.distance, c.direction).value(), c.first * kSector);
        EXPECT_EQ(f.dev.writes(), 0u);
        ASSERT_EQ(f.commit(guidA, 3 * MiB, 1 * MiB, c.distance, c.direction).value(), c.first * kSector);

        // Allowed: entry 1's first and last LBA in both arrays, both array
        // CRCs, both header CRCs.
        std::set<uint64_t> allowed;
        // Within an entry the first LBA is at byte 32 and the last LBA at byte 40, eight bytes
        // each, hence 16 bytes from 32.
        for (uint64_t arrayLBA : {uint64_t{2}, kBackupArrayLBA}) addRange(allowed, entryOffset(arrayLBA, 1) + 32, 16);
        // In a header, bytes 16 to 19 hold its own CRC and bytes 88 to 91 the CRC of the array. A
        // new array changes the second, which in turn changes the first.
        for (uint64_t headerLBA : {uint64_t{1}, kBackupHeaderLBA}) {
            addRange(allowed, headerLBA * kSector + 16, 4);
            addRange(allowed, headerLBA * kSector + 88, 4);
        }
        const auto changed = changedBytes(before, f.dev.data);
        // This is a subset check, not equality, because many permitted bytes keep their value.
        // Moving the first LBA from 6144 (0x1800) to 4096 (0x1000) alters just one of its eight
        // bytes.
        for (uint64_t at : changed) EXPECT_TRUE(allowed.count(at)) << "byte " << at << " changed";

        const gpt::Header primary = readHeader(f.dev.data, 1);
        const gpt::Header backup = readHeader(f.dev.data, kBackupHeaderLBA);
        const auto primaryArray = std::span(f.dev.data).subspan(2 * kSector, primary.arrayBytes());
        const auto backupArray = std::span(f.dev.data).subspan(kBackupArrayLBA * kSector, backup.arrayBytes());
        // The byte comparison above only limits where changes fall. These checks prove that the
        // new CRCs fit the new arrays and that both copies still agree.
        ASSERT_TRUE(gpt::checkArray(primary, primaryArray));
        ASSERT_TRUE(gpt::checkArray(backup, backupArray));
        ASSERT_TRUE(gpt::checkMirror(primary, primaryArray, backup, backupArray));
        const gpt::Entry moved = gpt::parseEntry(gpt::entryBytes(primaryArray, 128, 1));
        EXPECT_EQ(moved.firstLba, c.first);
        EXPECT_EQ(moved.lastLba, c.last);
        EXPECT_EQ(moved.name, "Basic data A");
        EXPECT_EQ(moved.attributes, 0x8000000000000000ull);
    }
}

TEST(MovePartitionGpt, CommitOrderFlushesAndCheckpoints) {
    GptFixture f;
    ASSERT_TRUE(f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left));
    // Reads are dropped and the order of writes is kept, so the comparison below fixes sequence as
    // well as positions and sizes.
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    for (auto& call : f.dev.calls)
        if (call.write) writes.emplace_back(call.offset, call.size);
    // In each copy the array goes out before the header that carries its CRC, and the whole backup
    // copy precedes the primary. An interruption at any point thus leaves at least one copy
    // untouched or fully written.
    EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{{kBackupArrayLBA * kSector, 16384},
                                                                  {kBackupHeaderLBA * kSector, kSector},
                                                                  {2 * kSector, 16384},
                                                                  {1 * kSector, kSector}}));
    // One flush after the second write and one after the fourth. The first is the barrier that
    // puts the backup on the medium before the primary is overwritten.
    EXPECT_EQ(f.dev.syncedAfterWrites, (std::vector<size_t>{2, 4}));
    std::vector<std::string> names;
    for (auto& cp : f.checkpoints) {
        names.push_back(cp.Name);
        // Each checkpoint carries the destination, 3 MiB - 1 MiB = 2 MiB, even those recorded
        // before anything was written.
        EXPECT_EQ(cp.FinalOffset, 2 * MiB);
        EXPECT_EQ(cp.Direction, "left");
        EXPECT_EQ(cp.TotalBytes, 0u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"backup_gpt_apply_started", "backup_gpt_applied",
                                               "primary_gpt_apply_started", "primary_gpt_applied"}));
}

TEST(MovePartitionGpt, CheckpointFailuresNeverStopTheCommit) {
    GptFixture f;
    ASSERT_TRUE(updateGPTPartitionEntryForMove(
        f.dev,
        {.sectorSize = kSector,
         .partitionGUID = guidA,
         .originalOffset = 3 * MiB,
         .originalSize = 1 * MiB,
         .moveOffsetBytes = 1 * MiB,
         .direction = MoveDirection::Right},
        [](const MovePartitionCheckpoint&) -> Status { return fail(Error::make("disk full")); },
        [&](const MovePartitionCheckpoint& cp, const Error& e) { f.warnings.push_back(cp.Name + ": " + e.text()); }));
    // Each of the four checkpoints fails, and each failure becomes one warning while all four
    // writes still happen. Stopping midway because progress could not be saved would leave the two
    // copies different.
    EXPECT_EQ(f.warnings.size(), 4u);
    EXPECT_EQ(f.warnings.front(), "backup_gpt_apply_started: disk full");
    EXPECT_EQ(f.dev.writes(), 4u);
}

TEST(MovePartitionGpt, FlushAndWriteFailures) {
    {
        SCOPED_TRACE("flush after the backup copy fails: the primary is never touched");
        GptFixture f;
        // Flushes are counted from 1: the first follows the backup copy, the second the primary
        // copy.
        f.dev.failSyncAt = 1;
        const auto before = f.dev.data;
        auto r = f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "flush backup GPT: injected flush failure");
        EXPECT_EQ(f.dev.writes(), 2u);
        // Sectors 0 to 33 are the first sector, the primary header and the 32-sector primary
        // array, in other words everything before the first usable LBA.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 34 * kSector, f.dev.data.begin()));
        // Only the "started" checkpoint exists, because "applied" is reported after the flush has
        // succeeded. Anyone reading the checkpoints can therefore take "applied" to mean flushed.
        ASSERT_EQ(f.checkpoints.size(), 1u);
        EXPECT_EQ(f.checkpoints[0].Name, "backup_gpt_apply_started");
    }
    {
        SCOPED_TRACE("primary flush fails");
        GptFixture f;
        f.dev.failSyncAt = 2;
        auto r = f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "flush primary GPT: injected flush failure");
    }
    {
        SCOPED_TRACE("primary header write fails after the backup is new");
        GptFixture f;
        // Fails only the write at LBA 1, which is the fourth and last one; the backup copy and the
        // primary array go through.
        f.dev.failWrite = [](uint64_t at, uint64_t) { return at == kSector; };
        auto r = f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "write primary GPT: injected write failure");
        // The backup copy is complete and already describes the new range.
        const gpt::Header backup = readHeader(f.dev.data, kBackupHeaderLBA);
        const auto backupArray = std::span(f.dev.data).subspan(kBackupArrayLBA * kSector, backup.arrayBytes());
        ASSERT_TRUE(gpt::checkArray(backup, backupArray));
        EXPECT_EQ(gpt::parseEntry(gpt::entryBytes(backupArray, 128, 1)).firstLba, 4096u);
        // Primary array was written, its header not: the primary no longer verifies.
        Result<uint64_t> again = f.validate(guidA, 2 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Right);
        // The request names the new offset, 2 MiB, so the backup entry matches it. The refusal
        // comes from the primary, where the old header still holds the CRC of the old array.
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().text().starts_with("update primary GPT array: invalid GPT partition array CRC"));
    }
    {
        SCOPED_TRACE("backup array write fails");
        GptFixture f;
        // This is the very first write, so the failure occurs before either copy has changed.
        f.dev.failWrite = [](uint64_t at, uint64_t) { return at == kBackupArrayLBA * kSector; };
        auto r = f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "write backup GPT: injected write failure");
    }
    {
        SCOPED_TRACE("a device without flush is committed without flushing");
        test::MemoryDevice plain(kDiskBytes);
        GptFixture f;
        // The fixture is needed only for its image, which is copied to the device type that cannot
        // flush.
        plain.data = f.dev.data;
        // Both callbacks are empty here, so the commit also has to work when nobody listens for
        // checkpoints or warnings.
        ASSERT_EQ(updateGPTPartitionEntryForMove(plain,
                                                 {.sectorSize = kSector,
                                                  .partitionGUID = guidA,
                                                  .originalOffset = 3 * MiB,
                                                  .originalSize = 1 * MiB,
                                                  .moveOffsetBytes = 1 * MiB,
                                                  .direction = MoveDirection::Left},
                                                 {}, {})
                      .value(),
                  2 * MiB);
        EXPECT_EQ(plain.writes(), 4u);
    }
}

// Every refusal writes nothing, neither in the dry run nor in the commit.
TEST(MovePartitionGpt, RefusalsWriteNothing) {
    // Rebuilds the CRC part of the message from the damaged disk itself, so no checksum has to be
    // written into the table.
    auto crcText = [](const std::vector<std::byte>& disk, uint64_t lba) {
        std::vector<std::byte> covered(disk.begin() + lba * kSector, disk.begin() + lba * kSector + 92);
        // A header CRC is computed over the 92 header bytes with its own field set to zero;
        // leaving the stored value in would give a different sum.
        std::fill_n(covered.begin() + 16, 4, std::byte{0});
        uint32_t want = 0;
        std::memcpy(&want, disk.data() + lba * kSector + 16, 4);
        return format("got %08x want %08x", crc32(covered), want);
    };
    // The array CRC covers all 16384 bytes, used or not, and the expected value is stored in the
    // header of the same copy, so both LBAs must belong together.
    auto arrayCrcText = [](const std::vector<std::byte>& disk, uint64_t arrayLBA, uint64_t headerLBA) {
        uint32_t want = 0;
        std::memcpy(&want, disk.data() + headerLBA * kSector + 88, 4);
        return format("got %08x want %08x", crc32(std::span<const std::byte>(disk.data() + arrayLBA * kSector, 16384)),
                      want);
    };
    // One refused request. An empty damage function leaves the disk intact, so the request itself
    // is at fault; want receives the disk as it was before the call, because CRC messages depend
    // on its bytes.
    struct Case {
        const char* name;
        std::function<void(GptFixture&)> damage;
        std::string guid;
        uint64_t offset, size, distance;
        MoveDirection direction;
        std::function<std::string(const std::vector<std::byte>&)> want;
    };
    // The string is captured by value because the returned function outlives this call's
    // parameter.
    auto text = [](std::string s) { return [s](const std::vector<std::byte>&) { return s; }; };
    // Errors naming "backup GPT array" on an intact disk show that the backup copy is examined
    // first. Order matters elsewhere too: the move to LBA 33 would give [33,2080], which also
    // overlaps EFI, yet the usable-range message is expected. Each remaining case breaks one rule
    // by the smallest step, for example 2049 sectors left puts A at 4095, the last sector of EFI.
    const Case cases[] = {
        {"damaged primary header", [](GptFixture& f) { f.corrupt(1 * kSector + 20); }, guidA, 3 * MiB, 1 * MiB, 1 * MiB,
         MoveDirection::Left,
         [&](const std::vector<std::byte>& d) {
             // Byte 20 is covered by the CRC but lies outside the signature and the CRC field, so
             // the checksum is what fails. The signature case damages byte 0 instead and expects
             // the signature message, which means that check comes before the CRC.
             return "read primary GPT header: invalid GPT header CRC at LBA 1: " + crcText(d, 1);
         }},
        {"damaged backup header", [](GptFixture& f) { f.corrupt(kBackupHeaderLBA * kSector + 20); }, guidA, 3 * MiB,
         1 * MiB, 1 * MiB, MoveDirection::Left,
         [&](const std::vector<std::byte>& d) {
             return "read backup GPT header: invalid GPT header CRC at LBA 16383: " + crcText(d, kBackupHeaderLBA);
         }},
        {"primary header signature", [](GptFixture& f) { f.corrupt(1 * kSector); }, guidA, 3 * MiB, 1 * MiB, 1 * MiB,
         MoveDirection::Left, text("read primary GPT header: invalid GPT header signature at LBA 1")},
        {"damaged primary array", [](GptFixture& f) { f.corrupt(entryOffset(2, 100)); }, guidA, 3 * MiB, 1 * MiB,
         1 * MiB, MoveDirection::Left,
         [&](const std::vector<std::byte>& d) {
             // Entry 100 is unused and has nothing to do with the partition being moved; the
             // damage still counts because the CRC spans the whole array.
             return "update primary GPT array: invalid GPT partition array CRC: " + arrayCrcText(d, 2, 1);
         }},
        {"damaged backup array", [](GptFixture& f) { f.corrupt(entryOffset(kBackupArrayLBA, 100)); }, guidA, 3 * MiB,
         1 * MiB, 1 * MiB, MoveDirection::Right,
         [&](const std::vector<std::byte>& d) {
             return "update backup GPT array: invalid GPT partition array CRC: " +
                    arrayCrcText(d, kBackupArrayLBA, kBackupHeaderLBA);
         }},
        {"not basic data",
         {},
         guidEfi,
         1 * MiB,
         1 * MiB,
         1 * MiB,
         MoveDirection::Right,
         text("update backup GPT array: partition entry 0 is not GPT basic data")},
        {"range changed since planning",
         {},
         guidA,
         3 * MiB + 512,
         1 * MiB,
         512,
         MoveDirection::Left,
         text("update backup GPT array: partition entry 1 LBA range changed: got [6144,8191], want [6145,8192]")},
        {"size changed since planning",
         {},
         guidA,
         3 * MiB,
         1 * MiB - 512,
         512,
         MoveDirection::Left,
         text("update backup GPT array: partition entry 1 LBA range changed: got [6144,8191], want [6144,8190]")},
        {"left overlap by one sector",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         1 * MiB + 512,
         MoveDirection::Left,
         text("update backup GPT array: final LBA range [4095,6142] overlaps partition entry 0 [2048,4095]")},
        {"right overlap by one sector",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         1 * MiB + 512,
         MoveDirection::Right,
         text("update backup GPT array: final LBA range [8193,10240] overlaps partition entry 2 [10240,12287]")},
        {"past last usable LBA",
         {},
         guidC,
         7 * MiB,
         2014 * 512,
         1024,
         MoveDirection::Right,
         text("final end LBA 16351 is after last usable LBA 16350")},
        {"before first usable LBA",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         3 * MiB - 33 * 512,
         MoveDirection::Left,
         text("final start LBA 33 is before first usable LBA 34")},
        {"crosses LBA 0",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         3 * MiB + 512,
         MoveDirection::Left,
         text("left move crosses LBA 0")},
        {"unknown GUID",
         {},
         "{aaaaaaaa-0000-0000-0000-0000000000ff}",
         3 * MiB,
         1 * MiB,
         512,
         MoveDirection::Left,
         text("update backup GPT array: partition GUID aaaaaaaa-0000-0000-0000-0000000000ff not found in GPT")},
        {"bad GUID",
         {},
         "not-a-guid",
         3 * MiB,
         1 * MiB,
         512,
         MoveDirection::Left,
         text("invalid GUID: \"not-a-guid\"")},
        {"misaligned offset",
         {},
         guidA,
         3 * MiB + 1,
         1 * MiB,
         512,
         MoveDirection::Left,
         text("original offset 3145729 is not aligned to sector size 512")},
        {"misaligned size",
         {},
         guidA,
         3 * MiB,
         1 * MiB + 1,
         512,
         MoveDirection::Left,
         text("original size 1048577 is not aligned to sector size 512")},
        {"zero size",
         {},
         guidA,
         3 * MiB,
         0,
         512,
         MoveDirection::Left,
         text("original size 0 is not aligned to sector size 512")},
        {"misaligned distance",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         1000,
         MoveDirection::Left,
         text("move offset 1000 is not aligned to sector size 512")},
        {"zero distance",
         {},
         guidA,
         3 * MiB,
         1 * MiB,
         0,
         MoveDirection::Left,
         text("move offset 0 is not aligned to sector size 512")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dry run and the commit must refuse with the same text, so a caller can rely on the
        // dry run to predict the outcome. Each gets its own fixture, which keeps the first attempt
        // from influencing the second.
        for (bool commit : {false, true}) {
            GptFixture f;
            if (c.damage) c.damage(f);
            const auto before = f.dev.data;
            auto r = commit ? f.commit(c.guid, c.offset, c.size, c.distance, c.direction)
                            : f.validate(c.guid, c.offset, c.size, c.distance, c.direction);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.want(before));
            EXPECT_EQ(f.dev.writes(), 0u);
            EXPECT_TRUE(sameBytes(before, f.dev.data));
            // Refusal has to come before the first checkpoint, otherwise a record would claim that
            // work on the backup copy had begun.
            EXPECT_TRUE(f.checkpoints.empty());
        }
    }
    // The edge that passes: ending on the last usable LBA.
    GptFixture f;
    // C covers 2014 sectors, [14336,16349]. One sector to the right ends at 16350, the last usable
    // LBA; two sectors give 16351 and are refused in the table above.
    EXPECT_EQ(f.validate(guidC, 7 * MiB, 2014 * 512, 512, MoveDirection::Right).value(), 7 * MiB + 512);
    // The fixture helpers fix the sector size at kSector, so a zero size needs a request built by
    // hand.
    EXPECT_TRUE(validateGPTPartitionEntryForMove(f.dev, {.sectorSize = 0,
                                                         .partitionGUID = guidA,
                                                         .originalOffset = 3 * MiB,
                                                         .originalSize = 1 * MiB,
                                                         .moveOffsetBytes = 512,
                                                         .direction = MoveDirection::Left})
                    .error()
                    .text() == "sector size cannot be zero");
}

// An entry name that is not clean UTF-16 is kept byte for byte.
TEST(MovePartitionGpt, EntryNameBytesSurviveTheRewrite) {
    // Edits entry 1, whose name starts 56 bytes in. Decoding such a name to text and encoding it
    // again could lose the lone surrogate or whatever follows the NUL, so this detects a commit
    // that rebuilds entries instead of patching them.
    auto rawName = [](std::span<std::byte> array) {
        std::byte* name = array.data() + 128 * 1 + 56;
        name[0] = std::byte{0x00};
        name[1] = std::byte{0xD8};  // unpaired high surrogate
        name[2] = std::byte{'x'};
        name[6] = std::byte{0x00};  // NUL, then bytes after it
        name[8] = std::byte{0x7F};
    };
    GptFixture f(rawName);
    const auto before = f.dev.data;
    ASSERT_TRUE(f.commit(guidA, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Right));
    for (uint64_t arrayLBA : {uint64_t{2}, kBackupArrayLBA}) {
        const uint64_t at = entryOffset(arrayLBA, 1);
        // Bytes 48 to 127 are the attributes and the 72-byte name, which is the rest of the entry
        // after the two LBA fields that a move may change.
        EXPECT_TRUE(std::equal(before.begin() + at + 48, before.begin() + at + 128, f.dev.data.begin() + at + 48));
    }
}

TEST(MovePartitionGpt, GuidTextAndRanges) {
    // Surrounding spaces, braces and upper case are accepted and make no difference to the parsed
    // bytes.
    const gpt::Guid upper = parseGPTGUID(" {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} ").value();
    const gpt::Guid lower = parseGPTGUID("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7").value();
    EXPECT_EQ(upper, lower);
    // The first three groups are stored little-endian and the last two in text order, so ebd0a0a2
    // becomes a2 a0 d0 eb while 87c0 stays 87 c0.
    const uint8_t want[16] = {0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44,
                              0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(std::to_integer<uint8_t>(lower[i]), want[i]) << i;
    EXPECT_EQ(formatGPTGUID(upper), "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    // Wrong shape and wrong digits are reported differently: a missing group is "invalid GUID",
    // while a full-length text with a non-hex letter fails with "parse GUID".
    EXPECT_EQ(parseGPTGUID("ebd0a0a2-b9e5-4433-87c0").error().text(), "invalid GUID: \"ebd0a0a2-b9e5-4433-87c0\"");
    EXPECT_TRUE(parseGPTGUID("zbd0a0a2-b9e5-4433-87c0-68b6b72699c7").error().text().starts_with("parse GUID "));

    EXPECT_EQ(moveDeltaSectors(5, MoveDirection::Left).value(), -5);
    EXPECT_EQ(moveDeltaSectors(5, MoveDirection::Right).value(), 5);
    EXPECT_EQ(moveDeltaSectors(0, MoveDirection::Left).error().text(), "move sectors cannot be zero");
    // The limit is 2^63 - 1. A left move of 2^63 would fit as INT64_MIN, but it is refused as
    // well, so both directions share one range.
    EXPECT_EQ(moveDeltaSectors(1ull << 63, MoveDirection::Left).error().text(),
              "move sectors 9223372036854775808 overflows int64");

    // Both ends are inclusive and LBA 0 itself is still a legal result; one sector further left,
    // -11, is the first that crosses it.
    EXPECT_EQ(movedLBARange(10, 20, -10).value(), (std::pair<uint64_t, uint64_t>{0, 10}));
    EXPECT_EQ(movedLBARange(10, 20, 5).value(), (std::pair<uint64_t, uint64_t>{15, 25}));
    EXPECT_EQ(movedLBARange(20, 10, 1).error().text(), "invalid LBA range [20,10]");
    EXPECT_EQ(movedLBARange(10, 20, -11).error().text(), "left move crosses LBA 0");
    // INT64_MIN has no positive counterpart in int64, so the distance cannot be found by simply
    // negating the delta.
    EXPECT_EQ(movedLBARange(10, 20, INT64_MIN).error().text(), "left move crosses LBA 0");
    // Only the end overflows here: the start would be 12, but UINT64_MAX - 1 + 2 wraps to 0.
    // Checking the start alone would miss it.
    EXPECT_EQ(movedLBARange(10, UINT64_MAX - 1, 2).error().text(), "right move overflows LBA range");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
