// Read and write errors in the middle of a copy: an error that clears costs
// only the retries; sectors that stay unreadable are found exactly and stop
// the copy before their chunk is written; a write that keeps failing stops it
// at its chunk. The caller learns how far the writes got.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stop_token>

#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/engine/v1/retrying_io.h"
#include "tests/move/memory_device.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using test::DeviceCall;
using test::expectedAfterMove;
using test::MemoryDevice;
using test::sameBytes;

constexpr uint64_t KiB = 1024;
constexpr uint64_t kSector = 512;
constexpr uint64_t kChunk = 64 * KiB;  // 128 sectors
constexpr uint64_t kSize = 8 * kChunk;
constexpr IoRetryPolicy kNoPause{.pause = std::chrono::milliseconds(0)};
constexpr unsigned kTries = 1 + kNoPause.retries;

// Sectors of the walk's chunk `chunk` (0 is the first copied), from its start.
struct BadSectors {
    uint64_t chunk = 0;
    uint64_t first = 0;
    uint64_t count = 1;
};

struct Case {
    const char* name;
    std::vector<BadSectors> badReads = {};  // reads touching these fail...
    int readFailures = -1;                  // ...this many times in all, then clear (-1: never)
    std::optional<uint64_t> badWrite = {};  // the walk chunk whose writes fail...
    int writeFailures = -1;                 // ...this many times, then clear (-1: never)
    // What must happen.
    bool succeeds = true;
    size_t wholeReads = 1;                    // reads of the failing chunk as a whole
    size_t sectorReads = 0;                   // reads of one sector
    size_t chunkWrites = 1;                   // writes of the failing chunk
    std::vector<BadSectors> unreadable = {};  // the ranges reported, as sectors
};

const Case kCases[] = {
    {.name = "a read fails twice, then clears", .badReads = {{2, 5}}, .readFailures = 2, .wholeReads = 3},
    {.name = "a read fails through every retry and once in the sector pass, then clears",
     .badReads = {{2, 5}},
     .readFailures = kTries + 1,
     .wholeReads = kTries,
     .sectorReads = 128 + 1},
    {.name = "three bad sectors inside a chunk",
     .badReads = {{2, 5, 3}},
     .succeeds = false,
     .wholeReads = kTries,
     .sectorReads = 125 + 3 * (1 + kNoPause.sectorRetries),
     .chunkWrites = 0,
     .unreadable = {{2, 5, 3}}},
    {.name = "two bad ranges in one chunk",
     .badReads = {{2, 0, 1}, {2, 100, 2}},
     .succeeds = false,
     .wholeReads = kTries,
     .sectorReads = 125 + 3 * (1 + kNoPause.sectorRetries),
     .chunkWrites = 0,
     .unreadable = {{2, 0, 1}, {2, 100, 2}}},
    // The next chunk in walk order has bad sectors too (for a left move they
    // touch the failing chunk's across its end): only the failing chunk is
    // searched and named.
    {.name = "bad sectors in this chunk and the next",
     .badReads = {{2, 126, 2}, {3, 0, 2}},
     .succeeds = false,
     .wholeReads = kTries,
     .sectorReads = 126 + 2 * (1 + kNoPause.sectorRetries),
     .chunkWrites = 0,
     .unreadable = {{2, 126, 2}}},
    {.name = "a write keeps failing", .badWrite = 2, .succeeds = false, .chunkWrites = kTries},
    {.name = "a write fails once, then clears", .badWrite = 2, .writeFailures = 1, .chunkWrites = 2},
};

TEST(RetryingCopy, ErrorsThatClearAndErrorsThatStay) {
    for (MoveDirection direction : {MoveDirection::Left, MoveDirection::Right}) {
        const bool left = direction == MoveDirection::Left;
        const uint64_t offset = left ? 2 * kSize : kSize, final = left ? kSize : 2 * kSize;
        // Where the walk's k-th chunk lies in the partition: from the head for
        // a left move, from the tail for a right one.
        auto rel = [&](uint64_t k) { return left ? k * kChunk : kSize - (k + 1) * kChunk; };
        // A run of sectors of the walk as the disk's bytes at the source.
        auto range = [&](const BadSectors& b) {
            return ByteRange{offset + rel(b.chunk) + b.first * kSector, b.count * kSector};
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(format("%s, %s", moveDirectionName(direction), c.name));
            MemoryDevice dev(4 * kSize);
            dev.fillPattern(41);
            const auto before = dev.data;
            int readFailures = 0, writeFailures = 0;
            dev.failRead = [&](uint64_t at, uint64_t n) {
                for (const BadSectors& b : c.badReads) {
                    const ByteRange r = range(b);
                    if (at < r.offset + r.size && r.offset < at + n)
                        return c.readFailures < 0 || readFailures++ < c.readFailures;
                }
                return false;
            };
            dev.failWrite = [&](uint64_t at, uint64_t) {
                if (!c.badWrite || at != final + rel(*c.badWrite)) return false;
                return c.writeFailures < 0 || writeFailures++ < c.writeFailures;
            };
            MoveDataFailure failure;
            failure.writtenWalkBytes = 12345;  // reset by the copy
            Status s = movePartitionData(&dev,
                                         {.originalOffset = offset,
                                          .originalSize = kSize,
                                          .moveOffsetBytes = kSize,
                                          .chunkSizeBytes = kChunk,
                                          .sectorSizeBytes = kSector,
                                          .direction = direction,
                                          .options = {},
                                          .retry = kNoPause},
                                         &failure);

            // The chunk that met the errors (the third), and how often it was
            // read, read sector by sector, and written.
            const uint64_t k = 2;
            size_t wholeReads = 0, sectorReads = 0, chunkWrites = 0;
            for (const DeviceCall& call : dev.calls) {
                if (call.write) {
                    chunkWrites += call.offset == final + rel(k);
                } else {
                    wholeReads += call.offset == offset + rel(k) && call.size == kChunk;
                    sectorReads += call.size == kSector;
                }
            }
            EXPECT_EQ(wholeReads, c.wholeReads);
            EXPECT_EQ(sectorReads, c.sectorReads);
            EXPECT_EQ(chunkWrites, c.chunkWrites);

            if (c.succeeds) {
                ASSERT_TRUE(s) << s.error().text();
                EXPECT_TRUE(sameBytes(dev.data, expectedAfterMove(before, offset, kSize, final)));
                continue;
            }
            ASSERT_FALSE(s);
            std::vector<ByteRange> unreadable;
            for (const BadSectors& b : c.unreadable) unreadable.push_back(range(b));
            EXPECT_EQ(failure.copy.unreadable, unreadable);
            EXPECT_EQ(failure.copy.writeFailed, c.badWrite.has_value());
            if (c.badWrite) {
                EXPECT_TRUE(s.error().is(errDestinationWriteFailed()));
                EXPECT_FALSE(s.error().is(errUnreadableSource()));
                EXPECT_EQ(s.error().text(), format("write chunk at %d: injected write failure", final + rel(k)));
            } else {
                EXPECT_TRUE(s.error().is(errUnreadableSource()));
                std::string ranges;
                for (const ByteRange& r : unreadable)
                    ranges += format("%s%d-%d", ranges.empty() ? "" : ", ", r.offset, r.offset + r.size - 1);
                EXPECT_EQ(s.error().text(), format("read chunk at %d: bytes %s cannot be read: injected read failure",
                                                   offset + rel(k), ranges));
            }
            // Stopped at the third chunk: the two before it written, and
            // reported; nothing of it or after it.
            ASSERT_TRUE(failure.copy.failedChunk);
            EXPECT_EQ(failure.copy.failedChunk->source, offset + rel(k));
            EXPECT_EQ(failure.copy.failedChunk->target, final + rel(k));
            EXPECT_EQ(failure.copy.failedChunk->size, kChunk);
            EXPECT_EQ(failure.copy.writtenChunks, k);
            EXPECT_EQ(failure.writtenWalkBytes, k * kChunk);
            auto expected = before;
            for (uint64_t j = 0; j < k; ++j)
                std::memcpy(expected.data() + final + rel(j), before.data() + offset + rel(j), kChunk);
            EXPECT_TRUE(sameBytes(dev.data, expected));
        }
    }
}

// A failure after the last chunk, or before the first, still says how far
// the writes got; a resumed copy counts its resumed progress as written.
TEST(RetryingCopy, FailuresOutsideAChunkReportTheWrittenProgress) {
    const struct {
        const char* name;
        uint64_t resume;
        bool failFlush;
        uint64_t writtenChunks, writtenWalkBytes;
    } cases[] = {
        {"the final flush fails", 0, true, 8, kSize},
        {"a resumed copy's final flush fails", 3 * kChunk, true, 5, kSize},
        {"a resumed copy whose first chunk cannot be read", 3 * kChunk, false, 0, 3 * kChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SyncingMemoryDevice dev(4 * kSize);
        if (c.failFlush) dev.failSyncAt = 1;
        const uint64_t offset = 2 * kSize;
        if (!c.failFlush) dev.failRead = [&](uint64_t at, uint64_t) { return at == offset + c.resume; };
        MoveDataFailure failure;
        Status s = movePartitionData(&dev,
                                     {.originalOffset = offset,
                                      .originalSize = kSize,
                                      .moveOffsetBytes = kSize,
                                      .chunkSizeBytes = kChunk,
                                      .sectorSizeBytes = kSector,
                                      .direction = MoveDirection::Left,
                                      .options = MoveCopyOptions{c.resume, MoveDurability::Ordered},
                                      .retry = kNoPause},
                                     &failure);
        ASSERT_FALSE(s);
        EXPECT_EQ(failure.copy.writtenChunks, c.writtenChunks);
        EXPECT_EQ(failure.writtenWalkBytes, c.writtenWalkBytes);
        EXPECT_EQ(failure.copy.failedChunk.has_value(), !c.failFlush);
        EXPECT_EQ(s.error().is(errUnreadableSource()), !c.failFlush);
    }
}

// The sector pass on its own: its piece without a known sector size, a long
// list of ranges in the text, the device's end, and a stop.
TEST(RetryingCopy, ReadRetryingEdges) {
    constexpr uint64_t base = 64 * KiB;
    struct Result {
        size_t reads = 0;
        std::vector<ByteRange> unreadable;
        std::string error;  // empty: read whole
        bool unreadableSource = false;
    };
    auto run = [&](MemoryDevice& dev, uint64_t size, uint32_t sectorSize, std::stop_token stop = {}) {
        std::vector<std::byte> buffer(size);
        Result r;
        Status s = readRetrying(dev, buffer, base, sectorSize, kNoPause, r.unreadable, stop);
        r.reads = dev.reads();
        if (!s) {
            r.error = s.error().text();
            r.unreadableSource = s.error().is(errUnreadableSource());
        } else {
            EXPECT_TRUE(std::memcmp(buffer.data(), dev.data.data() + base, size) == 0);
        }
        return r;
    };

    {
        SCOPED_TRACE("no sector size: pieces of 4096 bytes");
        MemoryDevice dev(256 * KiB);
        dev.failRead = [](uint64_t at, uint64_t n) { return at <= base + 4096 + 10 && base + 4096 + 10 < at + n; };
        const Result r = run(dev, 16 * KiB, 0);
        EXPECT_EQ(r.unreadable, (std::vector<ByteRange>{{base + 4096, 4096}}));
        EXPECT_EQ(r.reads, kTries + 4 + kNoPause.sectorRetries);
        EXPECT_TRUE(r.unreadableSource);
    }
    {
        SCOPED_TRACE("ten bad sectors apart: eight named, two counted");
        MemoryDevice dev(256 * KiB);
        dev.failRead = [](uint64_t at, uint64_t n) {
            for (uint64_t i = 0; i < 10; ++i)
                if (at <= base + 2 * i * kSector && base + 2 * i * kSector < at + n) return true;
            return false;
        };
        const Result r = run(dev, 32 * kSector, kSector);
        ASSERT_EQ(r.unreadable.size(), 10u);
        EXPECT_EQ(r.unreadable[9], (ByteRange{base + 18 * kSector, kSector}));
        std::string named;
        for (uint64_t i = 0; i < 8; ++i)
            named += format("%s%d-%d", i ? ", " : "", base + 2 * i * kSector, base + (2 * i + 1) * kSector - 1);
        EXPECT_EQ(r.error, format("bytes %s and 2 more cannot be read: injected read failure", named));
    }
    {
        SCOPED_TRACE("the device's end is not retried");
        MemoryDevice dev(base + 4 * kSector);
        const Result r = run(dev, 8 * kSector, kSector);
        EXPECT_EQ(r.reads, 2u);  // the four sectors there, then the end
        EXPECT_EQ(r.error, "EOF");
        EXPECT_FALSE(r.unreadableSource);
        EXPECT_TRUE(r.unreadable.empty());
    }
    {
        SCOPED_TRACE("a stop ends the retries");
        MemoryDevice dev(256 * KiB);
        dev.failRead = [](uint64_t, uint64_t) { return true; };
        std::stop_source stop;
        stop.request_stop();
        const Result r = run(dev, 8 * kSector, kSector, stop.get_token());
        EXPECT_EQ(r.reads, 1u);
        EXPECT_EQ(r.error, "injected read failure");
        EXPECT_FALSE(r.unreadableSource);
        EXPECT_TRUE(r.unreadable.empty());
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
