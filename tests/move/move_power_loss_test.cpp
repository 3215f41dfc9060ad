// The ordered copy against a disk with a write cache: the power fails at every
// write of a move in turn, the disk keeps what was flushed (and, in the second
// mode, any subset of what was not), and a copy resumed from the progress the
// checkpoints had recorded must still bring the partition's bytes to their
// new place intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t KiB = 1024;

struct PendingWrite {
    uint64_t offset;
    std::vector<std::byte> bytes;
};

// What survives a power loss: everything flushed, plus in `keepSome` mode a
// random subset of the writes since the last flush.
class CachedDisk final : public platform::ReaderWriterAt, public platform::Syncer {
public:
    // data_ takes a copy before durable_ moves the argument away. This relies on data_ being
    // declared first, since members are initialised in declaration order; the other way round,
    // data_ would copy a moved-from vector.
    explicit CachedDisk(std::vector<std::byte> bytes) : data_(bytes), durable_(std::move(bytes)) {}

    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) override {
        std::memcpy(buffer.data(), data_.data() + offset, buffer.size());
        return buffer.size();
    }
    // From the write the power fails at on, the disk takes nothing more:
    // neither that write nor any retry of it.
    Result<size_t> writeAt(std::span<const std::byte> src, uint64_t offset) override {
        if (lost_ || ++writes_ == powerFailsAtWrite) {
            lost_ = true;
            return fail(Error::make("power lost"));
        }
        std::memcpy(data_.data() + offset, src.data(), src.size());
        pending_.push_back({offset, {src.begin(), src.end()}});
        return src.size();
    }
    Status sync() override {
        durable_ = data_;
        pending_.clear();
        ++syncs_;
        return ok();
    }

    // The disk as it comes back after the power loss.
    std::vector<std::byte> afterPowerLoss(bool keepSome, uint32_t seed) const {
        // Start from the last flushed state and add the surviving writes in the order they were
        // made, so that where two overlap the later one wins. Each write survives whole or not at
        // all. With keepSome false the result is durable_ itself; otherwise the same seed picks
        // the same writes again, which makes a failing crash point repeatable.
        std::vector<std::byte> out = durable_;
        std::mt19937 rng(seed);
        for (const PendingWrite& w : pending_)
            if (keepSome && rng() % 2 == 0) std::memcpy(out.data() + w.offset, w.bytes.data(), w.bytes.size());
        return out;
    }
    const std::vector<std::byte>& data() const { return data_; }
    uint64_t writes() const { return writes_; }
    uint64_t syncs() const { return syncs_; }
    bool lost() const { return lost_; }

    uint64_t powerFailsAtWrite = 0;  // 0: never

private:
    std::vector<std::byte> data_, durable_;
    std::vector<PendingWrite> pending_;
    uint64_t writes_ = 0, syncs_ = 0;
    bool lost_ = false;
};

std::vector<std::byte> patternDisk(size_t size, uint32_t seed) {
    std::vector<std::byte> out(size);
    std::mt19937 rng(seed);
    for (auto& b : out) b = static_cast<std::byte>(rng());
    return out;
}

struct MoveCase {
    const char* name;
    MoveDirection direction;
    uint64_t offset, size, distance, chunk;
};

// Where the partition starts after the move. For the first entry of kCases that is 96 - 24 = 72
// KiB. The values are unsigned, so a move to the left needs a distance no larger than the offset,
// or the result wraps around.
uint64_t finalOffsetOf(const MoveCase& c) {
    return c.direction == MoveDirection::Left ? c.offset - c.distance : c.offset + c.distance;
}

// Runs the copy and gives the progress the checkpoints recorded.
Status copyOnce(CachedDisk& disk, const MoveCase& c, uint64_t resumeFrom, uint64_t& recorded) {
    MoveCheckpointFunc record = [&](const MovePartitionCheckpoint& cp) -> Status {
        if (cp.Name == "chunk_completed") recorded = std::max(recorded, cp.CopiedBytes);
        return ok();
    };
    return movePartitionData(&disk, {.originalOffset = c.offset,
                                     .originalSize = c.size,
                                     .moveOffsetBytes = c.distance,
                                     .chunkSizeBytes = c.chunk,
                                     .direction = c.direction,
                                     .reporter = {},
                                     .checkpoint = record,
                                     .checkpointWarning = {},
                                     .checkpointFailuresNonFatal = false,
                                     .options = MoveCopyOptions{resumeFrom, MoveDurability::Ordered},
                                     .retry = {.pause = std::chrono::milliseconds(0)}});
}

// Every entry has to stay inside the 192 KiB disks of the tests below, at its old place and its
// new one; the first reaches furthest, to 96 + 80 = 176 KiB. In the last entry the source ends at
// 40 KiB and the target starts at 56 KiB, so the copy overwrites none of its source.
const MoveCase kCases[] = {
    {"left, distance of a few chunks", MoveDirection::Left, 96 * KiB, 80 * KiB, 24 * KiB, 8 * KiB},
    {"right, distance of a few chunks", MoveDirection::Right, 8 * KiB, 80 * KiB, 24 * KiB, 8 * KiB},
    {"left, distance shorter than a chunk", MoveDirection::Left, 16 * KiB, 40 * KiB, 4 * KiB, 16 * KiB},
    {"right, distance shorter than a chunk", MoveDirection::Right, 8 * KiB, 40 * KiB, 4 * KiB, 16 * KiB},
    {"left, distance not a multiple of the chunk", MoveDirection::Left, 64 * KiB, 60 * KiB, 20 * KiB, 8 * KiB},
    {"right past the whole partition", MoveDirection::Right, 8 * KiB, 32 * KiB, 48 * KiB, 8 * KiB},
};

TEST(MovePowerLoss, EveryCrashPointResumesToTheSameBytes) {
    for (const MoveCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> original = patternDisk(192 * KiB, 11);
        const std::vector<std::byte> wanted(original.begin() + static_cast<ptrdiff_t>(c.offset),
                                            original.begin() + static_cast<ptrdiff_t>(c.offset + c.size));
        // An uninterrupted run first proves that the case copies at all and counts its writes,
        // which sets how many crash points the loops below try.
        CachedDisk whole(original);
        uint64_t recorded = 0;
        ASSERT_TRUE(copyOnce(whole, c, 0, recorded));
        ASSERT_GT(whole.writes(), 2u);

        for (bool keepSome : {false, true}) {
            for (uint64_t n = 1; n <= whole.writes(); ++n) {
                SCOPED_TRACE(format("power fails at write %d, %s", n, keepSome ? "some unflushed writes kept" : "unflushed writes dropped"));
                CachedDisk first(original);
                // With the first case and n = 5, writes 1 to 3 copy one distance, which is flushed
                // and recorded as 24 KiB. Write 4 is still unflushed when write 5 fails, so
                // progress is 24 KiB and the disk comes back with or without write 4.
                first.powerFailsAtWrite = n;
                uint64_t progress = 0;
                ASSERT_FALSE(copyOnce(first, c, 0, progress));
                ASSERT_TRUE(first.lost());

                // The second disk has no failing write set, so the resumed copy can finish. Using
                // n as the seed varies which unflushed writes survive from one crash point to the
                // next.
                CachedDisk second(first.afterPowerLoss(keepSome, static_cast<uint32_t>(n)));
                uint64_t ignored = 0;
                // Recorded progress has to match the disk in both directions. If it ran ahead of
                // the flushed bytes, the resume would skip chunks that were lost; if it fell
                // behind the overwritten source, the resume would read bytes that are already
                // gone.
                ASSERT_TRUE(copyOnce(second, c, progress, ignored));
                const uint64_t f = finalOffsetOf(c);
                ASSERT_TRUE(std::equal(wanted.begin(), wanted.end(), second.data().begin() + static_cast<ptrdiff_t>(f)))
                    << "resumed from " << progress;
            }
        }
    }
}

// A copy of runs (as a file system's used clusters give them) interrupted at
// every write and resumed as the resume does it: the whole rest of the range
// from where the last recorded stretch ends. The runs' bytes arrive intact.
TEST(MovePowerLoss, RunsCopyResumedWholeFromTheRecordedWalkEnd) {
    const std::vector<CopyRun> runs = {{0, 4 * KiB}, {12 * KiB, 6 * KiB}, {40 * KiB, 2 * KiB}, {60 * KiB, 20 * KiB}};
    for (const MoveCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<CopyRun> inside;
        for (const CopyRun& r : runs)
            if (r.offset + r.size <= c.size) inside.push_back(r);
        const std::vector<std::byte> original = patternDisk(192 * KiB, 12);
        auto copy = [&](CachedDisk& disk, uint64_t resumeFrom, bool useRuns, uint64_t& walkEnd) {
            MoveCopyOptions options{resumeFrom, MoveDurability::Ordered};
            if (useRuns) options.runs = inside;
            return movePartitionData(
                &disk, {.originalOffset = c.offset,
                        .originalSize = c.size,
                        .moveOffsetBytes = c.distance,
                        .chunkSizeBytes = c.chunk,
                        .direction = c.direction,
                        .reporter = {},
                        .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                            if (cp.Name == "chunk_completed")
                                walkEnd = std::max(walkEnd, *moveRecordedWalkEnd(cp, c.offset, c.size, c.direction));
                            return ok();
                        },
                        .checkpointWarning = {},
                        .checkpointFailuresNonFatal = false,
                        .options = options,
                        .retry = {.pause = std::chrono::milliseconds(0)}});
        };
        CachedDisk whole(original);
        uint64_t ignored = 0;
        ASSERT_TRUE(copy(whole, 0, true, ignored));
        for (bool keepSome : {false, true}) {
            for (uint64_t n = 1; n <= whole.writes(); ++n) {
                SCOPED_TRACE(format("power fails at write %d, %s", n, keepSome ? "some kept" : "dropped"));
                CachedDisk first(original);
                first.powerFailsAtWrite = n;
                uint64_t walkEnd = 0;
                ASSERT_FALSE(copy(first, 0, true, walkEnd));
                CachedDisk second(first.afterPowerLoss(keepSome, static_cast<uint32_t>(n)));
                ASSERT_TRUE(copy(second, walkEnd, false, ignored));
                for (const CopyRun& r : inside)
                    ASSERT_TRUE(std::equal(original.begin() + static_cast<ptrdiff_t>(c.offset + r.offset),
                                           original.begin() + static_cast<ptrdiff_t>(c.offset + r.offset + r.size),
                                           second.data().begin() + static_cast<ptrdiff_t>(finalOffsetOf(c) + r.offset)))
                        << "run at " << r.offset << ", resumed from " << walkEnd;
            }
        }
    }
}

// Flushes are as rare as the rule allows: one per distance copied when the
// source is overwritten, one at the end when it is not; chunks never longer
// than the distance.
TEST(MovePowerLoss, FlushesOncePerDistance) {
    const struct {
        MoveCase move;
        // The counts follow from the size: 96 KiB over a 24 KiB distance is 4 flushes, and over 8
        // KiB chunks 12 writes. A 16 KiB chunk is cut to the 4 KiB distance, so 40 KiB takes 10
        // writes with a flush after each. Without overlap, one flush at the end covers the 4
        // writes.
        uint64_t syncs;
        uint64_t writes;
    } cases[] = {
        {{"left, 3 chunks per distance", MoveDirection::Left, 96 * KiB, 96 * KiB, 24 * KiB, 8 * KiB}, 4, 12},
        {{"right, 3 chunks per distance", MoveDirection::Right, 8 * KiB, 96 * KiB, 24 * KiB, 8 * KiB}, 4, 12},
        {{"left, chunk cut to the distance", MoveDirection::Left, 16 * KiB, 40 * KiB, 4 * KiB, 16 * KiB}, 10, 10},
        {{"no overlap", MoveDirection::Right, 8 * KiB, 32 * KiB, 48 * KiB, 8 * KiB}, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.move.name);
        CachedDisk disk(patternDisk(192 * KiB, 3));
        uint64_t recorded = 0;
        ASSERT_TRUE(copyOnce(disk, c.move, 0, recorded));
        EXPECT_EQ(disk.syncs(), c.syncs);
        EXPECT_EQ(disk.writes(), c.writes);
        EXPECT_EQ(recorded, c.move.size);
    }
}

// One "chunk_completed" per flush, covering the run of chunks it made
// durable, for either direction.
TEST(MovePowerLoss, OneRecordCoversTheRunOfEachFlush) {
    const struct {
        MoveCase move;
        // Listed in copy order. A move to the right works from the end backwards, since writing
        // from the front would overwrite source still to be read, so its first run is the last 24
        // KiB, at 72 KiB.
        std::vector<uint64_t> sources;  // relative to the partition's old start
    } cases[] = {
        {{"left", MoveDirection::Left, 96 * KiB, 96 * KiB, 24 * KiB, 8 * KiB}, {0, 24 * KiB, 48 * KiB, 72 * KiB}},
        {{"right", MoveDirection::Right, 8 * KiB, 96 * KiB, 24 * KiB, 8 * KiB}, {72 * KiB, 48 * KiB, 24 * KiB, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.move.name);
        CachedDisk disk(patternDisk(192 * KiB, 4));
        std::vector<MovePartitionCheckpoint> chunks;
        ASSERT_TRUE(movePartitionData(&disk, {.originalOffset = c.move.offset,
                                              .originalSize = c.move.size,
                                              .moveOffsetBytes = c.move.distance,
                                              .chunkSizeBytes = c.move.chunk,
                                              .direction = c.move.direction,
                                              .reporter = {},
                                              .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                                                  if (cp.Name == "chunk_completed") chunks.push_back(cp);
                                                  return ok();
                                              },
                                              .checkpointWarning = {},
                                              .checkpointFailuresNonFatal = false,
                                              .options = MoveCopyOptions{0, MoveDurability::Ordered}}));
        ASSERT_EQ(chunks.size(), c.sources.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            // A record names the lowest offset of its run, even when the chunks were copied
            // backwards. The first record of the right move has its source at 8 + 72 = 80 KiB and
            // its target at 32 + 72 = 104 KiB.
            EXPECT_EQ(chunks[i].SourceOffset, c.move.offset + c.sources[i]);
            EXPECT_EQ(chunks[i].TargetOffset, finalOffsetOf(c.move) + c.sources[i]);
            EXPECT_EQ(chunks[i].Bytes, 24 * KiB);
            // CopiedBytes counts in copy order and not by position, so it climbs 24, 48, 72, 96
            // KiB in both directions.
            EXPECT_EQ(chunks[i].CopiedBytes, (i + 1) * 24 * KiB);
        }
    }
}

// A record that cannot be made durable stops the copy before the write that
// needed it: the source from the last durable record on is still whole, so
// the copy can go on from there.
TEST(MovePowerLoss, AFailedRecordStopsTheCopyBeforeItsSourceIsOverwritten) {
    const MoveCase c{"left", MoveDirection::Left, 96 * KiB, 96 * KiB, 24 * KiB, 8 * KiB};
    const std::vector<std::byte> before = patternDisk(192 * KiB, 6);
    CachedDisk disk(before);
    int records = 0;
    Status s = movePartitionData(&disk, {.originalOffset = c.offset,
                                         .originalSize = c.size,
                                         .moveOffsetBytes = c.distance,
                                         .chunkSizeBytes = c.chunk,
                                         .direction = c.direction,
                                         .reporter = {},
                                         .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                                             // The name is tested first, so records counts
                                             // chunk_completed alone and the failure hits the
                                             // second distance, after the first one was recorded.
                                             if (cp.Name == "chunk_completed" && ++records == 2)
                                                 return fail(Error::make("journal volume full"));
                                             return ok();
                                         },
                                         .checkpointWarning = {},
                                         .checkpointFailuresNonFatal = false,
                                         .options = MoveCopyOptions{0, MoveDurability::Ordered}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "journal volume full");
    EXPECT_EQ(disk.writes(), 6u);  // two distances, the second not recorded
    const auto& now = disk.data();
    // Writes 4 to 6 land on 96 to 120 KiB, the source of the first distance, which is already
    // recorded. A seventh write would land on 120 KiB, source that the failed record was to cover
    // and that a resume from 24 KiB has to read again.
    EXPECT_TRUE(std::equal(now.begin() + c.offset + 24 * KiB, now.begin() + c.offset + c.size,
                           before.begin() + c.offset + 24 * KiB))
        << "source bytes past the last record were overwritten";

    uint64_t recorded = 0;
    ASSERT_TRUE(copyOnce(disk, c, 24 * KiB, recorded));
    std::vector<std::byte> want = before;
    std::copy(before.begin() + c.offset, before.begin() + c.offset + c.size, want.begin() + finalOffsetOf(c));
    EXPECT_TRUE(std::equal(now.begin() + finalOffsetOf(c), now.begin() + finalOffsetOf(c) + c.size,
                           want.begin() + finalOffsetOf(c)));
}

// A device of any size whose reads give zeros and whose writes go nowhere.
class NullDisk final : public platform::ReaderWriterAt, public platform::Syncer {
public:
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t) override {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        return buffer.size();
    }
    Result<size_t> writeAt(std::span<const std::byte> src, uint64_t) override { return src.size(); }
    Status sync() override {
        ++syncs;
        return ok();
    }
    uint64_t syncs = 0;
};

// However far apart, a copy flushes and records at least every
// maxUnrecordedCopyBytes, so a resume never redoes more than that.
TEST(MovePowerLoss, FarMovesRecordAtLeastEveryGiB) {
    constexpr uint64_t GiB = 1024ull * 1024 * 1024;
    NullDisk disk;
    std::vector<uint64_t> copied;
    // The source ends at 3.5 GiB and the target starts at 4 GiB, so nothing is overwritten and the
    // distance alone would call for a single flush at the end. The extra records come from the
    // limit on unrecorded bytes.
    ASSERT_TRUE(movePartitionData(&disk, {.originalOffset = GiB,
                                          .originalSize = 5 * GiB / 2,
                                          .moveOffsetBytes = 3 * GiB,
                                          .chunkSizeBytes = 0,
                                          .direction = MoveDirection::Right,
                                          .reporter = {},
                                          .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                                              if (cp.Name == "chunk_completed") copied.push_back(cp.CopiedBytes);
                                              return ok();
                                          },
                                          .checkpointWarning = {},
                                          .checkpointFailuresNonFatal = false,
                                          .options = MoveCopyOptions{0, MoveDurability::Ordered}}));
    EXPECT_EQ(copied, (std::vector<uint64_t>{GiB, 2 * GiB, 5 * GiB / 2}));
    EXPECT_EQ(disk.syncs, 3u);
}

// A resumed copy starts where it is told, reports from there, and refuses a
// progress past the partition.
TEST(MovePowerLoss, ResumedCopyStartsAtTheRecordedProgress) {
    const MoveCase c{"left", MoveDirection::Left, 96 * KiB, 80 * KiB, 24 * KiB, 8 * KiB};
    CachedDisk disk(patternDisk(192 * KiB, 5));
    std::vector<MovePartitionCheckpoint> seen;
    std::vector<uint64_t> percents;
    ASSERT_TRUE(movePartitionData(&disk, {.originalOffset = c.offset,
                                          .originalSize = c.size,
                                          .moveOffsetBytes = c.distance,
                                          .chunkSizeBytes = c.chunk,
                                          .direction = c.direction,
                                          .reporter = [&](uint64_t p) { percents.push_back(p); },
                                          .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                                              seen.push_back(cp);
                                              return ok();
                                          },
                                          .checkpointWarning = {},
                                          .checkpointFailuresNonFatal = false,
                                          .options = MoveCopyOptions{48 * KiB, MoveDurability::Ordered}}));
    EXPECT_EQ(disk.writes(), 4u);  // 32 KiB left in 8 KiB chunks
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().Name, "copy_started");
    EXPECT_EQ(seen.front().CopiedBytes, 48 * KiB);
    ASSERT_GE(seen.size(), 2u);
    // The first record covers the run up to the first flush: one distance.
    EXPECT_EQ(seen[1].SourceOffset, c.offset + 48 * KiB);
    EXPECT_EQ(seen[1].Bytes, 24 * KiB);
    // The 48 KiB already done plus the 24 KiB of this run, which leaves 8 KiB for the last flush.
    EXPECT_EQ(seen[1].CopiedBytes, 72 * KiB);
    // The percentage is of the whole partition, not of the rest: 48 of 80 KiB is 60.
    EXPECT_EQ(percents.front(), 60u);
    EXPECT_EQ(percents.back(), 100u);

    CachedDisk other(patternDisk(192 * KiB, 5));
    // The progress is 81920 + 512 = 82432 bytes, just past the end. The refusal has to come before
    // any write, which the count of 0 on a fresh disk shows.
    Status past = movePartitionData(&other, {.originalOffset = c.offset,
                                             .originalSize = c.size,
                                             .moveOffsetBytes = c.distance,
                                             .chunkSizeBytes = c.chunk,
                                             .direction = c.direction,
                                             .reporter = {},
                                             .checkpoint = {},
                                             .checkpointWarning = {},
                                             .checkpointFailuresNonFatal = false,
                                             .options = MoveCopyOptions{c.size + 512, MoveDurability::Ordered}});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "resume progress 82432 is past the size 81920");
    EXPECT_EQ(other.writes(), 0u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
