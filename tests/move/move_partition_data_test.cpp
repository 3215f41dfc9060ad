#include "internal/engine/v1/move_partition_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <random>

#include "internal/engine/v1/device_io.h"
#include "tests/move/memory_device.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::DeviceCall;
using test::expectedAfterMove;
using test::MemoryDevice;
using test::sameBytes;

constexpr uint64_t MiB = 1024 * 1024;

// Collects what the hooks saw, in order.
struct Recorder {
    // Holds accepted records only: one that was made to fail never gets here, so a missing name
    // means it was refused or never sent.
    std::vector<MovePartitionCheckpoint> checkpoints;
    std::vector<std::string> warnings;  // "name: error"
    std::vector<uint64_t> percents;
    // Names whose recording fails.
    std::vector<std::string> failing;

    MoveCheckpointFunc checkpoint() {
        return [this](const MovePartitionCheckpoint& cp) -> Status {
            // Matching is by name, so a single entry fails every record of that name, not just the
            // first. The check comes before the push, which keeps refused records out of
            // checkpoints.
            if (std::find(failing.begin(), failing.end(), cp.Name) != failing.end())
                return fail(Error::make("journal full"));
            checkpoints.push_back(cp);
            return ok();
        };
    }
    MoveCheckpointWarningFunc warning() {
        return [this](const MovePartitionCheckpoint& cp, const Error& e) {
            // Joins the record's name and the error, so one string comparison shows both which
            // record failed and why.
            warnings.push_back(cp.Name + ": " + e.text());
        };
    }
    movePartitionProgressReporter progress() {
        return [this](uint64_t p) { percents.push_back(p); };
    }
    // Reduces the records to their names, in arrival order, so a test can compare the whole
    // sequence in one assertion.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& cp : checkpoints) out.push_back(cp.Name);
        return out;
    }
};

// The chunk walk as asked for, records as chunks land: the mechanics these
// tests pin down. The ordered copy has tests of its own.
constexpr MoveCopyOptions kUnordered{0, MoveDurability::Unordered};

Status move(MemoryDevice& dev, uint64_t offset, uint64_t size, uint64_t distance, uint64_t chunk, MoveDirection direction,
            Recorder& rec, bool nonFatal = false) {
    return movePartitionData(&dev, {.originalOffset = offset,
                                    .originalSize = size,
                                    .moveOffsetBytes = distance,
                                    .chunkSizeBytes = chunk,
                                    .direction = direction,
                                    .reporter = rec.progress(),
                                    .checkpoint = rec.checkpoint(),
                                    .checkpointWarning = rec.warning(),
                                    .checkpointFailuresNonFatal = nonFatal,
                                    .options = kUnordered,
                                    .retry = {.pause = std::chrono::milliseconds(0)}});
}

// One move in bytes. For a left move offset must be at least distance, and for a right move offset
// + distance + size must stay within the test's device.
struct OverlapCase {
    const char* name;
    uint64_t offset, size, distance, chunk;
    MoveDirection direction;
};

// Moves whose distance is smaller than, equal to and larger than a chunk, and
// partitions that are and are not a whole number of chunks.
TEST(MovePartitionData, OverlappingMovesKeepEveryByte) {
    // The walk direction is what keeps overlapping moves intact. In the first case the partition
    // spans 4 to 14 MiB: the first chunk is read from 4 to 8 and written to 3 to 7, so the next
    // source byte, at 8, is still untouched. Starting at the tail instead would write 10 to 14
    // over 9 to 13 and destroy the unread MiB at 9.
    const OverlapCase cases[] = {
        {"left 10MiB by 1MiB, 4MiB chunk", 4 * MiB, 10 * MiB, 1 * MiB, 4 * MiB, MoveDirection::Left},
        {"right 10MiB by 1MiB, 4MiB chunk", 2 * MiB, 10 * MiB, 1 * MiB, 4 * MiB, MoveDirection::Right},
        {"left by exactly one chunk", 8 * MiB, 8 * MiB, 2 * MiB, 2 * MiB, MoveDirection::Left},
        {"right by exactly one chunk", 1 * MiB, 8 * MiB, 2 * MiB, 2 * MiB, MoveDirection::Right},
        {"left by more than a chunk", 9 * MiB, 5 * MiB + 512, 3 * MiB, 1 * MiB, MoveDirection::Left},
        {"right by more than a chunk", 1 * MiB, 5 * MiB + 512, 3 * MiB, 1 * MiB, MoveDirection::Right},
        {"left, partition smaller than a chunk", 3 * MiB, 512 * 3, 512, 4 * MiB, MoveDirection::Left},
        {"right, partition smaller than a chunk", 3 * MiB, 512 * 3, 512, 4 * MiB, MoveDirection::Right},
        {"left, no overlap", 10 * MiB, 2 * MiB, 8 * MiB, 1 * MiB, MoveDirection::Left},
        {"right, no overlap", 1 * MiB, 2 * MiB, 8 * MiB, 1 * MiB, MoveDirection::Right},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 20 MiB leaves room for each case; the furthest range, 8 to 16 MiB, belongs to the left
        // move by exactly one chunk.
        MemoryDevice dev(20 * MiB);
        dev.fillPattern(7);
        const auto before = dev.data;
        Recorder rec;
        ASSERT_TRUE(move(dev, c.offset, c.size, c.distance, c.chunk, c.direction, rec));
        // Worked out here rather than through movedPartitionOffset, so a mistake in that function
        // cannot hide itself in the expected result.
        const uint64_t final = c.direction == MoveDirection::Left ? c.offset - c.distance : c.offset + c.distance;
        // The whole device is compared, not just the new range, so a stray write outside the
        // partition fails too.
        EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, c.offset, c.size, final)));
        // Fatal on purpose: back() on an empty vector in the lines below would be undefined.
        ASSERT_FALSE(rec.checkpoints.empty());
        EXPECT_EQ(rec.checkpoints.back().Name, "copy_completed");
        EXPECT_EQ(rec.percents.back(), 100u);
    }
}

// 40 MiB with the default chunk: 16, 16 and 8 MiB, upwards for a left move
// and from the tail down for a right move.
TEST(MovePartitionData, DefaultChunkOrderProgressAndCheckpoints) {
    // A chunk's place relative to the partition start; adding the old or the new start gives its
    // source or target offset.
    struct Chunk {
        uint64_t rel, len;
    };
    // The right move cuts its chunks from the tail, so the short one comes last at relative 0: 40
    // - 16 = 24, 24 - 16 = 8, then the 8 MiB that remain. Cutting from the front and walking
    // backwards would put the short chunk first.
    const struct {
        MoveDirection direction;
        uint64_t offset, final;
        std::vector<Chunk> chunks;
    } cases[] = {
        {MoveDirection::Left, 2 * MiB, 1 * MiB, {{0, 16 * MiB}, {16 * MiB, 16 * MiB}, {32 * MiB, 8 * MiB}}},
        {MoveDirection::Right, 1 * MiB, 2 * MiB, {{24 * MiB, 16 * MiB}, {8 * MiB, 16 * MiB}, {0, 8 * MiB}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(moveDirectionName(c.direction));
        MemoryDevice dev(44 * MiB);
        dev.fillPattern(3);
        Recorder rec;
        // A chunk size of zero asks for the default, so the three expected reads depend on that
        // default being 16 MiB.
        ASSERT_TRUE(movePartitionData(&dev, {.originalOffset = c.offset,
                                             .originalSize = 40 * MiB,
                                             .moveOffsetBytes = 1 * MiB,
                                             .chunkSizeBytes = 0,
                                             .direction = c.direction,
                                             .reporter = rec.progress(),
                                             .checkpoint = rec.checkpoint(),
                                             .checkpointWarning = rec.warning(),
                                             .checkpointFailuresNonFatal = false,
                                             .options = kUnordered}));

        std::vector<DeviceCall> reads;
        // Only the order among reads is pinned. Reads and writes come from different threads, so
        // how the two kinds interleave in calls may vary from run to run.
        for (auto& call : dev.calls)
            if (!call.write) reads.push_back(call);
        ASSERT_EQ(reads.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(reads[i].offset, c.offset + c.chunks[i].rel);
            EXPECT_EQ(reads[i].size, c.chunks[i].len);
        }
        // The percents follow from 16/40, 32/40 and 40/40 MiB. 100 appears once, so finishing the
        // copy must not report it a second time after the last chunk.
        EXPECT_EQ(rec.percents, (std::vector<uint64_t>{0, 40, 80, 100}));
        ASSERT_EQ(rec.names(), (std::vector<std::string>{"copy_started", "chunk_completed", "chunk_completed",
                                                         "chunk_completed", "copy_completed"}));

        const auto& started = rec.checkpoints[0];
        // The opening record describes the whole move, with the final offset and the total, before
        // any byte counts as copied.
        EXPECT_EQ(started.TotalBytes, 40 * MiB);
        EXPECT_EQ(started.FinalOffset, c.final);
        EXPECT_EQ(started.Direction, c.direction);
        EXPECT_EQ(started.CopiedBytes, 0u);

        const uint64_t percents[] = {40, 80, 100};
        uint64_t copied = 0;
        for (size_t i = 0; i < 3; ++i) {
            // Index 0 is copy_started, so chunk i sits at 1 + i.
            const auto& cp = rec.checkpoints[1 + i];
            copied += c.chunks[i].len;
            EXPECT_EQ(cp.SourceOffset, c.offset + c.chunks[i].rel);
            EXPECT_EQ(cp.TargetOffset, c.final + c.chunks[i].rel);
            EXPECT_EQ(cp.Bytes, c.chunks[i].len);
            // CopiedBytes is a running total that includes this chunk: 16, 32 and 40 MiB for the
            // left move and the same for the right one, as both take their short chunk last.
            EXPECT_EQ(cp.CopiedBytes, copied);
            EXPECT_EQ(cp.TotalBytes, 40 * MiB);
            EXPECT_EQ(cp.Percent, percents[i]);
            // Chunk records leave the final offset at zero; it is carried by copy_started, and a
            // chunk's own place is in TargetOffset.
            EXPECT_EQ(cp.FinalOffset, 0u);
            EXPECT_EQ(cp.Direction, c.direction);
        }
        const auto& done = rec.checkpoints[4];
        EXPECT_EQ(done.CopiedBytes, 40 * MiB);
        EXPECT_EQ(done.TotalBytes, 40 * MiB);
        EXPECT_EQ(done.Percent, 100u);
        EXPECT_EQ(done.Direction, c.direction);
    }
}

// The first record is the one whose loss can stop a move, because at that point the disk is still
// unchanged. With the non-fatal flag set, the same failure turns into a warning and the copy goes
// on.
TEST(MovePartitionData, CopyStartedFailureStopsOnlyWhenFatal) {
    for (bool nonFatal : {false, true}) {
        SCOPED_TRACE(nonFatal ? "non-fatal" : "fatal");
        MemoryDevice dev(8 * MiB);
        dev.fillPattern(1);
        const auto before = dev.data;
        Recorder rec;
        rec.failing = {"copy_started"};
        Status s = move(dev, 2 * MiB, 2 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Left, rec, nonFatal);
        if (!nonFatal) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().text(), "journal full");
            // No write may have been issued, not merely none completed: the device counts calls as
            // they start.
            EXPECT_EQ(dev.writes(), 0u);
            EXPECT_TRUE(sameBytes(dev.data, before));
            // A fatal failure comes back as the status, so it must not be reported as a warning as
            // well.
            EXPECT_TRUE(rec.warnings.empty());
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(rec.warnings, (std::vector<std::string>{"copy_started: journal full"}));
            EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, 2 * MiB, 2 * MiB, 1 * MiB)));
        }
    }
}

// Once bytes have moved, a record that cannot be saved no longer stops the copy, even though
// nonFatal is left at false here. Three 1 MiB chunks give three warnings, and copy_completed adds
// the fourth.
TEST(MovePartitionData, LaterCheckpointFailuresOnlyWarn) {
    MemoryDevice dev(8 * MiB);
    dev.fillPattern(2);
    const auto before = dev.data;
    Recorder rec;
    rec.failing = {"chunk_completed", "copy_completed"};
    ASSERT_TRUE(move(dev, 1 * MiB, 3 * MiB, 2 * MiB, 1 * MiB, MoveDirection::Right, rec));
    EXPECT_EQ(rec.warnings,
              (std::vector<std::string>{"chunk_completed: journal full", "chunk_completed: journal full",
                                        "chunk_completed: journal full", "copy_completed: journal full"}));
    EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, 1 * MiB, 3 * MiB, 3 * MiB)));

    // Without hooks the copy runs just the same.
    MemoryDevice bare(8 * MiB);
    // The same seed gives both devices the same starting bytes, which is what allows the final
    // comparison of one with the other.
    bare.fillPattern(2);
    ASSERT_TRUE(movePartitionData(&bare, {.originalOffset = 1 * MiB,
                                          .originalSize = 3 * MiB,
                                          .moveOffsetBytes = 2 * MiB,
                                          .chunkSizeBytes = 1 * MiB,
                                          .direction = MoveDirection::Right,
                                          .reporter = {},
                                          .checkpoint = {},
                                          .checkpointWarning = {},
                                          .checkpointFailuresNonFatal = false,
                                          .options = kUnordered}));
    EXPECT_TRUE(sameBytes(bare.data, dev.data));
}

TEST(MovePartitionData, RefusesBadArgumentsBeforeAnything) {
    // Each row breaks one rule and names the message expected for it. The last one starts 512
    // bytes below 2^64, so adding a distance of 512 wraps to 0; the chunk of 2^63 is one more than
    // a signed 64-bit value can hold.
    const struct {
        bool nilDevice;
        uint64_t offset, size, distance, chunk;
        MoveDirection direction;
        const char* want;
    } cases[] = {
        {true, 1 * MiB, 1 * MiB, 512, 0, MoveDirection::Left, "disk reader/writer is nil"},
        {false, 1 * MiB, 0, 512, 0, MoveDirection::Left, "original size cannot be zero"},
        {false, 1 * MiB, 1 * MiB, 0, 0, MoveDirection::Left, "move offset cannot be zero"},
        {false, 1 * MiB, 1 * MiB, 512, 1ull << 63, MoveDirection::Left, "invalid chunk size: 9223372036854775808"},
        {false, 1 * MiB, 1 * MiB, 2 * MiB, 0, MoveDirection::Left, "left move crosses disk start"},
        {false, UINT64_MAX - 511, 512, 512, 0, MoveDirection::Right, "right move overflows offset"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want);
        MemoryDevice dev(4 * MiB);
        Recorder rec;
        Status s = movePartitionData(c.nilDevice ? nullptr : &dev, {.originalOffset = c.offset,
                                                                    .originalSize = c.size,
                                                                    .moveOffsetBytes = c.distance,
                                                                    .chunkSizeBytes = c.chunk,
                                                                    .direction = c.direction,
                                                                    .reporter = rec.progress(),
                                                                    .checkpoint = rec.checkpoint(),
                                                                    .checkpointWarning = rec.warning(),
                                                                    .checkpointFailuresNonFatal = false});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.want);
        // Validation has to finish before the first transfer, record or percent, so a refused move
        // leaves no trace on the disk or in the journal.
        EXPECT_TRUE(dev.calls.empty());
        EXPECT_TRUE(rec.checkpoints.empty());
        EXPECT_TRUE(rec.percents.empty());
    }
}

// A write that keeps failing in the middle of the copy: the error names the
// target offset, no further chunk is tried, and the last "chunk_completed" is
// the last chunk that really reached the device.
TEST(MovePartitionData, WriteFailureMidCopyStopsAtThatChunk) {
    for (MoveDirection direction : {MoveDirection::Left, MoveDirection::Right}) {
        SCOPED_TRACE(moveDirectionName(direction));
        MemoryDevice dev(16 * MiB);
        dev.fillPattern(9);
        const auto before = dev.data;
        const bool left = direction == MoveDirection::Left;
        const uint64_t offset = left ? 6 * MiB : 2 * MiB;
        const uint64_t final = left ? 3 * MiB : 5 * MiB;
        // Chunks of 1 MiB over 6 MiB; the third write fails, and so does
        // every try again at its place.
        int writes = 0;
        std::optional<uint64_t> failedTarget;
        dev.failWrite = [&](uint64_t at, uint64_t) {
            if (++writes == 3) failedTarget = at;
            return failedTarget == at;
        };
        Recorder rec;
        Status s = move(dev, offset, 6 * MiB, 3 * MiB, 1 * MiB, direction, rec);
        ASSERT_FALSE(s);
        ASSERT_TRUE(failedTarget);
        EXPECT_EQ(s.error().text(), format("write chunk at %d: injected write failure", *failedTarget));
        ASSERT_NE(s.error().unwrap(), nullptr);
        EXPECT_EQ(s.error().unwrap()->text(), "injected write failure");

        EXPECT_EQ(rec.names(), (std::vector<std::string>{"copy_started", "chunk_completed", "chunk_completed"}));
        const auto& last = rec.checkpoints.back();
        const uint64_t lastRel = left ? 1 * MiB : 4 * MiB;
        EXPECT_EQ(last.SourceOffset, offset + lastRel);
        EXPECT_EQ(last.TargetOffset, final + lastRel);
        EXPECT_EQ(last.CopiedBytes, 2 * MiB);
        EXPECT_EQ(*failedTarget, left ? final + 2 * MiB : final + 3 * MiB);
        EXPECT_EQ(dev.writes(), 3u + IoRetryPolicy{}.retries);

        // The two completed chunks are in place; nothing else changed.
        auto expected = before;
        for (uint64_t rel : left ? std::vector<uint64_t>{0, 1 * MiB} : std::vector<uint64_t>{5 * MiB, 4 * MiB})
            std::memcpy(expected.data() + final + rel, before.data() + offset + rel, 1 * MiB);
        EXPECT_TRUE(sameBytes(dev.data, expected));
    }
}

// The copied bytes are flushed before the copy reports itself complete, so
// the table is never rewritten over data still in a cache.
TEST(MovePartitionData, FlushesBeforeCopyCompleted) {
    // The device is passed as a plain MemoryDevice, which has no flush of its own, so the copy
    // must discover the flush support at run time.
    for (bool flushFails : {false, true}) {
        SCOPED_TRACE(flushFails ? "flush fails" : "flush works");
        test::SyncingMemoryDevice dev(8 * MiB);
        dev.fillPattern(4);
        if (flushFails) dev.failSyncAt = 1;
        Recorder rec;
        Status s = move(dev, 4 * MiB, 3 * MiB, 1 * MiB, 1 * MiB, MoveDirection::Right, rec);
        // One flush, after all three 1 MiB writes. The device notes the write count before it
        // decides to fail, so the expectation is the same for both cases.
        EXPECT_EQ(dev.syncedAfterWrites, (std::vector<size_t>{3}));
        if (flushFails) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().text(), "flush copied data: injected flush failure");
            // A failed flush must hold back copy_completed, even though each chunk was written and
            // recorded.
            EXPECT_EQ(rec.names().back(), "chunk_completed");
        } else {
            ASSERT_TRUE(s);
            EXPECT_EQ(rec.names().back(), "copy_completed");
        }
    }
}

TEST(MovePartitionData, ReadFailureNamesTheSourceOffset) {
    MemoryDevice dev(4 * MiB);
    // The partition runs past the device's end: the last chunk's read ends early.
    Recorder rec;
    // Chunks start at 2, 3 and 4 MiB. The last one, 4096 bytes long, begins exactly at the
    // device's end, 4194304, where the device returns end of data instead of a short count.
    Status s = move(dev, 2 * MiB, 2 * MiB + 4096, 1 * MiB, 1 * MiB, MoveDirection::Left, rec);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "read chunk at 4194304: EOF");
    // The error has gained context about the chunk, so is() has to look through that wrapping to
    // find the end-of-data cause.
    EXPECT_TRUE(s.error().is(errEOF));
}

TEST(MovePartitionData, FullReadsAndWritesRepeatShortTransfers) {
    MemoryDevice dev(64 * 1024);
    dev.fillPattern(5);
    dev.maxTransfer = 1000;  // not a divisor of anything we ask
    const auto before = dev.data;

    std::vector<std::byte> buf(9000);
    // After a short transfer both the buffer position and the device offset must advance by the
    // count returned; if either stood still, the comparison with the snapshot would fail.
    ASSERT_TRUE(readFullAt(dev, buf, 512));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), before.begin() + 512));
    ASSERT_TRUE(writeFullAt(dev, buf, 20000));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), dev.data.begin() + 20000));

    // The remaining bytes with the end-of-data mark complete the buffer...
    std::vector<std::byte> tail(4096);
    dev.maxTransfer = 0;
    ASSERT_TRUE(readFullAt(dev, tail, dev.data.size() - tail.size()));
    // ...fewer bytes with it do not, and the end-of-data error comes back as is.
    Status shortRead = readFullAt(dev, tail, dev.data.size() - 100);
    ASSERT_FALSE(shortRead);
    EXPECT_TRUE(shortRead.error().sameAs(errEOF));

    // A call that moves nothing and says nothing.
    struct Stalled : platform::ReaderWriterAt {
        Result<size_t> readAt(std::span<std::byte>, uint64_t) override { return 0; }
        Result<size_t> writeAt(std::span<const std::byte>, uint64_t) override { return 0; }
    } stalled;
    Status r = readFullAt(stalled, tail, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().sameAs(errUnexpectedEOF));
    EXPECT_EQ(r.error().text(), "unexpected EOF");
    Status w = writeFullAt(stalled, tail, 0);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().sameAs(errShortWrite));
    EXPECT_EQ(w.error().text(), "short write");

    // The stalled device would produce "unexpected EOF" here, so the different message shows that
    // the offset is checked before the result of any read. 2^63 is the first offset that does not
    // fit a signed 64-bit value.
    Status far = readFullAt(stalled, tail, 1ull << 63);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().text(), "offset 9223372036854775808 overflows int64");
    Status farWrite = writeFullAt(stalled, tail, UINT64_MAX);
    ASSERT_FALSE(farWrite);
    EXPECT_EQ(farWrite.error().text(), "offset 18446744073709551615 overflows int64");
}

TEST(MovePartitionData, MovedOffsetAndPercent) {
    // The limits themselves are allowed: a left move may end at offset 0 and a right move at
    // UINT64_MAX. One step further in either direction is an error, not a wrapped offset.
    EXPECT_EQ(movedPartitionOffset(3 * MiB, 1 * MiB, MoveDirection::Left).value(), 2 * MiB);
    EXPECT_EQ(movedPartitionOffset(3 * MiB, 3 * MiB, MoveDirection::Left).value(), 0u);
    EXPECT_EQ(movedPartitionOffset(3 * MiB, 1 * MiB, MoveDirection::Right).value(), 4 * MiB);
    EXPECT_EQ(movedPartitionOffset(UINT64_MAX - 1, 1, MoveDirection::Right).value(), UINT64_MAX);
    EXPECT_EQ(movedPartitionOffset(1, 2, MoveDirection::Left).error().text(), "left move crosses disk start");
    EXPECT_EQ(movedPartitionOffset(UINT64_MAX, 1, MoveDirection::Right).error().text(), "right move overflows offset");

    // A total of zero gives 0 instead of a division by zero, and a copied count above the total is
    // held at 100.
    EXPECT_EQ(movePartitionProgressPercent(5, 0), 0u);
    EXPECT_EQ(movePartitionProgressPercent(0, 10), 0u);
    EXPECT_EQ(movePartitionProgressPercent(9, 10), 90u);
    EXPECT_EQ(movePartitionProgressPercent(10, 10), 100u);
    EXPECT_EQ(movePartitionProgressPercent(11, 10), 100u);
    // copied*100 would overflow 64 bits here.
    EXPECT_EQ(movePartitionProgressPercent(UINT64_MAX / 2, UINT64_MAX), 49u);
    // Percents round down, so 100 appears only when every byte is copied, even with a single byte
    // missing out of 2^64 - 1.
    EXPECT_EQ(movePartitionProgressPercent(UINT64_MAX - 1, UINT64_MAX), 99u);

    // The reporter hears each percent once.
    std::vector<uint64_t> heard;
    movePartitionProgress progress{1000, UINT64_MAX, [&](uint64_t p) { heard.push_back(p); }};
    // Of 1000 bytes, 5 and 9 still round down to 0, which has been heard already; 10 is the first
    // to give 1. The repeated 1000 adds nothing either.
    for (uint64_t copied : {0, 0, 5, 9, 10, 500, 999, 1000, 1000}) progress.report(copied);
    EXPECT_EQ(heard, (std::vector<uint64_t>{0, 1, 50, 99, 100}));
}

// Each report is a full line ending in a newline, with no carriage return to redraw it, so
// captured output keeps every step.
TEST(MovePartitionData, ConsoleReporterLine) {
    testing::internal::CaptureStdout();
    printMovePartitionProgress(0);
    printMovePartitionProgress(42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "move partition progress: 0%\nmove partition progress: 42%\n");
}

// Many random moves on a small device against a reference copy: offsets,
// sizes, distances and chunk sizes in sectors, both directions, with and
// without short transfers.
// The partition's runs at the new start, every other byte as it was: free
// stretches are neither read nor written.
std::vector<std::byte> expectedAfterRunsMove(const std::vector<std::byte>& before, uint64_t offset,
                                             const std::vector<CopyRun>& runs, uint64_t finalOffset) {
    std::vector<std::byte> after = before;
    for (const CopyRun& r : runs)
        std::memcpy(after.data() + finalOffset + r.offset, before.data() + offset + r.offset, r.size);
    return after;
}

// Copies of runs, left and right, overlapping and not, with chunks shorter
// and longer than the runs, ordered and as walked: only the runs' bytes
// move, every transfer lies inside one run, and progress and records count
// the runs' bytes.
TEST(MovePartitionData, RunsCopyOnlyTheirBytes) {
    // In sectors, the runs cover 8 + 3 + 16 + 5 = 32 of the partition's 100, with free stretches
    // at 8 to 20, 23 to 40 and 56 to 95. The last run ends exactly at the partition's end, which
    // is allowed.
    const std::vector<CopyRun> runs = {{0, 8 * 512}, {20 * 512, 3 * 512}, {40 * 512, 16 * 512}, {95 * 512, 5 * 512}};
    const uint64_t size = 100 * 512, runBytes = 32 * 512;
    // The moves by 2, 6 and 7 sectors and the one by 50 overlap their old range; the left move by
    // 120 does not, as it goes from 130..230 to 10..110.
    const struct {
        MoveDirection direction;
        uint64_t offset, distance, chunk;
        MoveDurability durability;
    } cases[] = {
        {MoveDirection::Left, 60 * 512, 6 * 512, 4 * 512, MoveDurability::Ordered},
        {MoveDirection::Right, 10 * 512, 6 * 512, 4 * 512, MoveDurability::Ordered},
        {MoveDirection::Left, 60 * 512, 2 * 512, 8 * 512, MoveDurability::Ordered},
        {MoveDirection::Right, 10 * 512, 50 * 512, 16 * 512, MoveDurability::Ordered},
        {MoveDirection::Left, 130 * 512, 120 * 512, 3 * 512, MoveDurability::Ordered},
        {MoveDirection::Right, 10 * 512, 7 * 512, 5 * 512, MoveDurability::Unordered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format("%s by %d, chunk %d", moveDirectionName(c.direction), c.distance, c.chunk));
        MemoryDevice dev(300 * 512);
        dev.fillPattern(7);
        const auto before = dev.data;
        const bool left = c.direction == MoveDirection::Left;
        const uint64_t final = left ? c.offset - c.distance : c.offset + c.distance;
        Recorder rec;
        MoveCopyOptions options{0, c.durability};
        options.runs = runs;
        options.startMessage = "used-only";
        ASSERT_TRUE(movePartitionData(&dev, {.originalOffset = c.offset,
                                             .originalSize = size,
                                             .moveOffsetBytes = c.distance,
                                             .chunkSizeBytes = c.chunk,
                                             .direction = c.direction,
                                             .reporter = rec.progress(),
                                             .checkpoint = rec.checkpoint(),
                                             .checkpointWarning = rec.warning(),
                                             .checkpointFailuresNonFatal = false,
                                             .options = options}));
        EXPECT_TRUE(sameBytes(dev.data, expectedAfterRunsMove(before, c.offset, runs, final)));

        for (const DeviceCall& call : dev.calls) {
            const uint64_t base = call.write ? final : c.offset;
            // Reads are measured from the old start and writes from the new one. Fitting inside a
            // single run also rules out a transfer that bridges a free stretch to join two runs.
            const bool inside = std::any_of(runs.begin(), runs.end(), [&](const CopyRun& r) {
                return call.offset >= base + r.offset && call.offset + call.size <= base + r.offset + r.size;
            });
            EXPECT_TRUE(inside) << (call.write ? "write" : "read") << " at " << call.offset << " of " << call.size;
        }
        ASSERT_GE(rec.checkpoints.size(), 2u);
        EXPECT_EQ(rec.checkpoints.front().Name, "copy_started");
        // Totals count the runs' 32 sectors rather than the partition's 100, so progress reaches
        // 100 when the used bytes are done.
        EXPECT_EQ(rec.checkpoints.front().TotalBytes, runBytes);
        EXPECT_EQ(rec.checkpoints.front().Message, "used-only");
        EXPECT_EQ(rec.checkpoints.back().Name, "copy_completed");
        EXPECT_EQ(rec.checkpoints.back().CopiedBytes, runBytes);
        EXPECT_EQ(rec.checkpoints.back().TotalBytes, runBytes);
        EXPECT_EQ(rec.percents.front(), 0u);
        EXPECT_EQ(rec.percents.back(), 100u);
        EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
        // An ordered copy's records tile the walk: each starts where the last
        // ended, the last ends at the partition's far end.
        if (c.durability == MoveDurability::Ordered) {
            uint64_t walked = 0, copied = 0;
            for (const MovePartitionCheckpoint& cp : rec.checkpoints) {
                if (cp.Name != "chunk_completed") continue;
                // The walk end is a distance along the walk, not a disk offset, so the same sum
                // holds for left moves and for right moves that start at the tail.
                EXPECT_EQ(moveRecordedWalkEnd(cp, c.offset, size, c.direction), walked + cp.Bytes);
                walked += cp.Bytes;
                EXPECT_GE(cp.CopiedBytes, copied);
                copied = cp.CopiedBytes;
                EXPECT_EQ(cp.TotalBytes, runBytes);
            }
            // The two sums differ on purpose: Bytes includes the free stretches passed over and
            // adds up to 100 sectors, while CopiedBytes counts run bytes alone and ends at 32.
            EXPECT_EQ(walked, size);
            EXPECT_EQ(copied, runBytes);
        }
    }
}

TEST(MovePartitionData, RunsOutsideThePartitionAreRefusedBeforeAnything) {
    // Runs must be sorted, must not overlap and must end within the partition. The first pair
    // clashes because its second run starts at 256, before the first ends at 512; the last list is
    // one sector longer than the 100-sector partition.
    const std::vector<std::vector<CopyRun>> bad = {
        {{0, 512}, {256, 512}},  // overlapping
        {{1024, 512}, {0, 512}},  // out of order
        {{0, 100 * 512 + 512}},  // past the end
    };
    for (const auto& runs : bad) {
        MemoryDevice dev(300 * 512);
        Recorder rec;
        MoveCopyOptions options;
        options.runs = runs;
        Status s = movePartitionData(&dev, {.originalOffset = 10 * 512,
                                            .originalSize = 100 * 512,
                                            .moveOffsetBytes = 512,
                                            .chunkSizeBytes = 512,
                                            .direction = MoveDirection::Right,
                                            .reporter = rec.progress(),
                                            .checkpoint = rec.checkpoint(),
                                            .checkpointWarning = rec.warning(),
                                            .checkpointFailuresNonFatal = false,
                                            .options = options});
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().text().ends_with("does not fit the partition")) << s.error().text();
        EXPECT_TRUE(dev.calls.empty());
        EXPECT_TRUE(rec.checkpoints.empty());
    }
}

TEST(MovePartitionData, RandomMovesMatchReference) {
    constexpr uint64_t sector = 512;
    constexpr uint64_t deviceSectors = 768;
    // A fixed seed makes a failing case repeatable. Each pick consumes random numbers, so adding,
    // removing or reordering picks changes all the cases that follow.
    std::mt19937_64 rng(20261215);
    auto pick = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };

    for (int i = 0; i < 600; ++i) {
        const uint64_t sizeSectors = pick(1, deviceSectors - 1);
        // Each pick narrows the next so that the moved range always fits. With a size of 700
        // sectors the distance is at most 68; if it is 60, the lower start lies between 0 and 8.
        const uint64_t distanceSectors = pick(1, deviceSectors - sizeSectors);
        const bool left = pick(0, 1) == 0;
        // Place the partition so that the moved range fits the device.
        const uint64_t lowStart = pick(0, deviceSectors - sizeSectors - distanceSectors);
        // lowStart is the lower of the two positions: a left move ends there and a right move
        // begins there.
        const uint64_t offset = (left ? lowStart + distanceSectors : lowStart) * sector;
        const uint64_t final = (left ? lowStart : lowStart + distanceSectors) * sector;
        // About one case in four takes a chunk of 1 to 600 bytes, which need not be a multiple of
        // the sector size; the rest use whole sectors.
        const uint64_t chunk = pick(0, 3) == 0 ? pick(1, 600) : pick(1, 300) * sector;
        SCOPED_TRACE(format("case %d: offset %d size %d distance %d chunk %d %s", i, offset, sizeSectors * sector,
                            distanceSectors * sector, chunk, left ? "left" : "right"));

        MemoryDevice dev(deviceSectors * sector);
        dev.fillPattern(static_cast<uint32_t>(i));
        // About one case in five caps transfers, so chunks have to be completed from several short
        // reads and writes.
        if (pick(0, 4) == 0) dev.maxTransfer = pick(1, 5000);
        const auto before = dev.data;
        Recorder rec;
        ASSERT_TRUE(move(dev, offset, sizeSectors * sector, distanceSectors * sector, chunk,
                         left ? MoveDirection::Left : MoveDirection::Right, rec));
        ASSERT_TRUE(sameBytes(dev.data, expectedAfterMove(before, offset, sizeSectors * sector, final)));
        ASSERT_EQ(rec.checkpoints.back().Name, "copy_completed");
        // One record per chunk, rounded up, plus the opening and closing ones: 1536 bytes in
        // chunks of 600 give (1536 + 599) / 600 = 3, so 5 in all. Short transfers must not add
        // records.
        ASSERT_EQ(rec.checkpoints.size(), 2 + (sizeSectors * sector + chunk - 1) / chunk);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
