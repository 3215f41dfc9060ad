// The mover reads ahead on a helper thread while it writes: these tests pin
// that the overlap never lets a write land on bytes still to be read, that
// the read-ahead is real and bounded, and that the first failing chunk in copy
// order decides the error whichever thread hit it.
#include "internal/engine/v1/move_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"
#include "tests/move/memory_device.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::DeviceCall;
using test::expectedAfterMove;
using test::MemoryDevice;
using test::sameBytes;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

// Waits (without asserting on time) until `ready` holds; gives up after a
// minute so that a mover that never gets there fails instead of hanging.
template <class Pred>
bool eventually(Pred ready) {
    for (int i = 0; i < 60000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

struct Seen {
    std::vector<MovePartitionCheckpoint> checkpoints;
    std::vector<uint64_t> percents;
};

Status move(MemoryDevice& dev, uint64_t offset, uint64_t size, uint64_t distance, uint64_t chunk, bool left,
            Seen& seen) {
    return movePartitionData(&dev, {.originalOffset = offset,
                                    .originalSize = size,
                                    .moveOffsetBytes = distance,
                                    .chunkSizeBytes = chunk,
                                    .direction = left ? MoveDirection::Left : MoveDirection::Right,
                                    .reporter = [&](uint64_t p) { seen.percents.push_back(p); },
                                    .checkpoint = [&](const MovePartitionCheckpoint& cp) -> Status {
                                        seen.checkpoints.push_back(cp);
                                        return ok();
                                    },
                                    .checkpointWarning = {},
                                    .checkpointFailuresNonFatal = false,
                                    .options = MoveCopyOptions{0, MoveDurability::Unordered},
                                    .retry = {.pause = std::chrono::milliseconds(0)}});
}

// The chunks a one-chunk-at-a-time copy takes, worked out independently of
// the mover: upwards from the head for a left move, from the tail down for a
// right move.
std::vector<std::pair<uint64_t, uint64_t>> referenceChunks(uint64_t size, uint64_t chunk, bool left) {
    std::vector<std::pair<uint64_t, uint64_t>> out;  // (offset in partition, length)
    if (left) {
        for (uint64_t at = 0; at < size; at += chunk) out.emplace_back(at, std::min(chunk, size - at));
    } else {
        for (uint64_t end = size; end > 0;) {
            const uint64_t n = std::min(chunk, end);
            end -= n;
            out.emplace_back(end, n);
        }
    }
    return out;
}

// Random moves against a reference copy, with the reader and writer shaken
// by random yields: distances below, at and above a chunk and far beyond the
// partition, sizes off the chunk grid, both directions. Every byte must match,
// no read may be in flight over bytes being written, and the checkpoints must
// be exactly the one-chunk-at-a-time sequence.
TEST(MovePipeline, RandomMovesMatchReferenceUnderOverlap) {
    constexpr uint64_t sector = 512;
    std::mt19937_64 rng(0x0f1e2d3c);
    auto pick = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };

    for (int i = 0; i < 160; ++i) {
        const uint64_t chunk = pick(1, 64) * sector + (pick(0, 3) == 0 ? pick(1, sector - 1) : 0);
        const uint64_t size = pick(1, 40) * chunk + pick(0, 1) * pick(1, chunk - 1);
        uint64_t distance = 0;
        switch (pick(0, 3)) {
            case 0: distance = pick(1, chunk - 1); break;          // inside one chunk
            case 1: distance = chunk; break;                       // exactly one chunk
            case 2: distance = pick(chunk + 1, 3 * chunk); break;  // a few chunks
            default: distance = size + pick(0, 4 * chunk); break;  // no overlap at all
        }
        const bool left = pick(0, 1) == 0;
        const uint64_t low = pick(0, 8) * sector;
        const uint64_t offset = left ? low + distance : low;
        const uint64_t final = left ? low : low + distance;
        SCOPED_TRACE(format("case %d: %s offset %d size %d distance %d chunk %d", i, left ? "left" : "right", offset,
                            size, distance, chunk));

        MemoryDevice dev(low + size + distance + pick(0, 2) * sector);
        dev.fillPattern(static_cast<uint32_t>(1000 + i));
        if (pick(0, 3) == 0) dev.maxTransfer = pick(sector / 2, 2 * chunk);
        std::atomic<uint64_t> shake{static_cast<uint64_t>(i)};
        dev.duringCall = [&](const DeviceCall&) {
            const uint64_t n = (shake.fetch_add(0x9E3779B97F4A7C15ull) >> 59) % 5;
            for (uint64_t k = 0; k < n; ++k) std::this_thread::yield();
        };
        const auto before = dev.data;
        Seen seen;
        ASSERT_TRUE(move(dev, offset, size, distance, chunk, left, seen));
        ASSERT_TRUE(sameBytes(dev.data, expectedAfterMove(before, offset, size, final)));
        EXPECT_EQ(dev.overlapsInFlight, 0u);

        const auto chunks = referenceChunks(size, chunk, left);
        ASSERT_EQ(seen.checkpoints.size(), chunks.size() + 2);
        EXPECT_EQ(seen.checkpoints.front().Name, "copy_started");
        EXPECT_EQ(seen.checkpoints.back().Name, "copy_completed");
        uint64_t copied = 0;
        for (size_t k = 0; k < chunks.size(); ++k) {
            const auto& cp = seen.checkpoints[1 + k];
            copied += chunks[k].second;
            ASSERT_EQ(cp.Name, "chunk_completed");
            ASSERT_EQ(cp.SourceOffset, offset + chunks[k].first) << "chunk " << k;
            ASSERT_EQ(cp.TargetOffset, final + chunks[k].first) << "chunk " << k;
            ASSERT_EQ(cp.Bytes, chunks[k].second) << "chunk " << k;
            ASSERT_EQ(cp.CopiedBytes, copied) << "chunk " << k;
        }
        ASSERT_FALSE(seen.percents.empty());
        EXPECT_EQ(seen.percents.front(), 0u);
        EXPECT_EQ(seen.percents.back(), 100u);
        EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    }
}

// A large move with the default chunk, where a pipelining mistake would show
// as a whole misplaced 16 MiB chunk rather than a few sectors.
TEST(MovePipeline, LargeMovesWithDefaultChunks) {
    const struct {
        uint64_t distance;
        bool left;
    } cases[] = {{1 * MiB, true}, {1 * MiB, false}, {20 * MiB, true}, {16 * MiB, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(format("%s by %d", c.left ? "left" : "right", c.distance));
        const uint64_t size = 36 * MiB + 4 * KiB;  // two full chunks and a short one
        MemoryDevice dev(size + c.distance + 1 * MiB);
        dev.fillPattern(11);
        const uint64_t offset = c.left ? c.distance : 1 * MiB;
        const uint64_t final = c.left ? 0 : offset + c.distance;
        const auto before = dev.data;
        Seen seen;
        ASSERT_TRUE(move(dev, offset, size, c.distance, 0, c.left, seen));
        EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, offset, size, final)));
        EXPECT_EQ(dev.overlapsInFlight, 0u);
        EXPECT_EQ(seen.checkpoints.size(), 2u + 3u);
    }
}

// While the first chunk is being written the next ones are read, but never
// more than the buffers the copy holds.
TEST(MovePipeline, ReadsRunAheadOfTheWriterWithinItsBuffers) {
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        MemoryDevice dev(16 * MiB);
        dev.fillPattern(21);
        const uint64_t offset = left ? 6 * MiB : 1 * MiB;
        const uint64_t chunk = 512 * KiB;  // 16 chunks over 8 MiB
        std::atomic<int> writes{0};
        std::atomic<size_t> readsDuringFirstWrite{0};
        bool aheadInTime = false;
        dev.duringCall = [&](const DeviceCall& call) {
            if (!call.write || writes.fetch_add(1) != 0) return;
            // Hold the first write until every buffer but the one being
            // written has been filled.
            aheadInTime = eventually([&] { return dev.reads() >= moveChunkBuffers; });
            // Give a runaway reader the chance to overrun its buffers.
            for (int k = 0; k < 200; ++k) std::this_thread::yield();
            readsDuringFirstWrite = dev.reads();
        };
        const auto before = dev.data;
        Seen seen;
        ASSERT_TRUE(move(dev, offset, 8 * MiB, 5 * MiB, chunk, left, seen));
        EXPECT_TRUE(aheadInTime);
        EXPECT_GE(readsDuringFirstWrite.load(), 2u) << "no chunk was read while the first one was written";
        EXPECT_EQ(readsDuringFirstWrite.load(), moveChunkBuffers);
        EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, offset, 8 * MiB, left ? 1 * MiB : 6 * MiB)));
    }
}

// The first failing chunk in copy order decides the error, whichever thread
// met its failure first; nothing after it is written and the reader stops.
// A failing chunk keeps failing through every retry, as a bad place on a
// disk does.
TEST(MovePipeline, FirstFailingChunkDecidesTheError) {
    const struct {
        const char* name;
        int failRead;   // 1-based chunk read whose chunk fails, 0: none
        int failWrite;  // 1-based chunk write whose chunk fails, 0: none
        bool readFailsFirstInTime;
        int completed;  // chunks that reached the device
    } cases[] = {
        {"read of chunk 3 fails", 3, 0, true, 2},
        {"read of the first chunk fails", 1, 0, true, 0},
        {"write of chunk 2 fails after the read of chunk 3 failed", 3, 2, true, 1},
        {"write of chunk 2 fails with every buffer read ahead", 0, 2, false, 1},
    };
    constexpr uint64_t chunk = 256 * KiB;
    for (bool left : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(format("%s, %s", left ? "left" : "right", c.name));
            MemoryDevice dev(8 * MiB);
            dev.fillPattern(31);
            const uint64_t offset = left ? 4 * MiB : 1 * MiB;
            const uint64_t final = left ? 3 * MiB : 2 * MiB;
            const auto walk = referenceChunks(2 * MiB, chunk, left);
            int reads = 0, writes = 0;
            std::optional<uint64_t> badSource, badTarget;
            dev.failRead = [&](uint64_t at, uint64_t n) {
                if (!badSource && ++reads == c.failRead) badSource = at;
                return badSource && at < *badSource + chunk && *badSource < at + n;
            };
            dev.failWrite = [&](uint64_t at, uint64_t) {
                if (!badTarget && ++writes == c.failWrite) badTarget = at;
                return badTarget == at;
            };
            // Hold the first write until the reader met its failure (or filled
            // every buffer), so the error is decided in chunk order, not by
            // which thread came first.
            std::atomic<bool> firstWrite{true};
            dev.duringCall = [&](const DeviceCall& call) {
                if (!call.write || !firstWrite.exchange(false)) return;
                const size_t target = c.readFailsFirstInTime ? static_cast<size_t>(c.failRead) : moveChunkBuffers;
                EXPECT_TRUE(eventually([&] { return dev.reads() >= target; }));
            };
            const auto before = dev.data;
            Seen seen;
            Status s = move(dev, offset, 2 * MiB, 1 * MiB, chunk, left, seen);
            ASSERT_FALSE(s);

            const int failed = c.completed;  // index of the failing chunk
            const uint64_t rel = walk[static_cast<size_t>(failed)].first;
            const bool writeError = c.failWrite != 0;
            const uint64_t src = offset + rel;
            EXPECT_EQ(s.error().text(),
                      writeError ? format("write chunk at %d: injected write failure", final + rel)
                                 : format("read chunk at %d: bytes %d-%d cannot be read: injected read failure", src,
                                          src, src + chunk - 1));
            EXPECT_TRUE(s.error().is(writeError ? errDestinationWriteFailed() : errUnreadableSource()));
            ASSERT_EQ(seen.checkpoints.size(), 1u + static_cast<size_t>(c.completed));
            EXPECT_EQ(dev.writes(), c.completed + (writeError ? 1 + IoRetryPolicy{}.retries : 0));
            // The chunks the reader took on: each read whole at least once.
            std::set<uint64_t> chunksRead;
            for (const DeviceCall& call : dev.calls)
                if (!call.write && call.size == chunk) chunksRead.insert(call.offset);
            // The reader stopped: after a failed read it reads no other chunk,
            // and it never holds more chunks than its buffers.
            if (c.failRead != 0 && !writeError) {
                EXPECT_EQ(chunksRead.size(), static_cast<size_t>(c.failRead));
            }
            // A buffer only comes back once its chunk is written.
            EXPECT_LE(chunksRead.size(), static_cast<size_t>(c.completed) + moveChunkBuffers);

            auto expected = before;
            for (int k = 0; k < c.completed; ++k) {
                const auto& [at, n] = walk[static_cast<size_t>(k)];
                std::memcpy(expected.data() + final + at, before.data() + offset + at, n);
            }
            EXPECT_TRUE(sameBytes(dev.data, expected));
        }
    }
}

TEST(MovePipeline, ChunkWalkCoversThePartitionOnce) {
    const struct {
        uint64_t size, chunk;
        CopyOrder order;
        std::vector<uint64_t> rels, lens;
    } cases[] = {
        {10, 4, CopyOrder::Upwards, {0, 4, 8}, {4, 4, 2}},
        {10, 4, CopyOrder::Downwards, {6, 2, 0}, {4, 4, 2}},
        {8, 4, CopyOrder::Downwards, {4, 0}, {4, 4}},
        {3, 4, CopyOrder::Upwards, {0}, {3}},
        {3, 4, CopyOrder::Downwards, {0}, {3}},
        // The largest sizes: no chunk arithmetic may wrap.
        {UINT64_MAX,
         UINT64_MAX / 2 + 1,
         CopyOrder::Downwards,
         {UINT64_MAX / 2, 0},
         {UINT64_MAX / 2 + 1, UINT64_MAX / 2}},
        {UINT64_MAX,
         UINT64_MAX / 2 + 1,
         CopyOrder::Upwards,
         {0, UINT64_MAX / 2 + 1},
         {UINT64_MAX / 2 + 1, UINT64_MAX / 2}},
    };
    for (const auto& c : cases) {
        const ChunkWalk walk(1000, 50, c.size, c.chunk, c.order);
        ASSERT_EQ(walk.count(), c.rels.size());
        for (size_t i = 0; i < c.rels.size(); ++i) {
            const CopyChunk at = walk.at(i);
            EXPECT_EQ(at.source, 1000 + c.rels[i]);
            EXPECT_EQ(at.target, 50 + c.rels[i]);
            EXPECT_EQ(at.size, c.lens[i]);
        }
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
