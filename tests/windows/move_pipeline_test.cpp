// The mover over the real Windows raw-disk code, on a file standing in for a
// disk (the device code opens any path it is given): overlapped requests from
// the reader and writer threads at once must land at their own offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/format.h"
#include "internal/engine/v1/move_partition_data.h"
#include "internal/platform/device.h"
#include "internal/platform/windows/parts.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

std::vector<std::byte> pattern(size_t size, uint64_t seed) {
    std::vector<std::byte> out(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, std::min<size_t>(8, size - i));
    }
    return out;
}

class MoveOnWindowsDisk : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t folder[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
        ASSERT_GT(n, 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::wstring(folder, n) + L"orlix-move-" +
                std::wstring(info->name(), info->name() + std::strlen(info->name())) + L"-" +
                std::to_wstring(GetCurrentProcessId()) + L".img";
        narrow_.assign(path_.begin(), path_.end());  // the temp folder of a test prefix is ASCII
    }
    void TearDown() override { DeleteFileW(path_.c_str()); }

    // Replaces the file's content with `bytes` through a handle of its own.
    void writeFile(const std::vector<std::byte>& bytes) {
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        const BOOL wrote = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        CloseHandle(h);
        ASSERT_TRUE(wrote);
        ASSERT_EQ(put, bytes.size());
    }

    std::vector<std::byte> readFile(size_t size) {
        std::vector<std::byte> bytes(size);
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {};
        DWORD got = 0;
        const BOOL read = ReadFile(h, bytes.data(), static_cast<DWORD>(size), &got, nullptr);
        CloseHandle(h);
        if (!read || got != size) return {};
        return bytes;
    }

    std::unique_ptr<platform::DiskDevice> openDisk() {
        auto devices = platform::windows::makeDevices();
        auto disk = devices->openDisk(narrow_, platform::DeviceAccess::ReadWrite);
        EXPECT_TRUE(disk) << disk.error().text();
        return disk ? std::move(*disk) : nullptr;
    }

    std::wstring path_;
    std::string narrow_;
};

// Left and right moves by less than a chunk, by exactly one and by several,
// over sizes off the chunk grid, each against a reference copy of the file.
TEST_F(MoveOnWindowsDisk, MovesMatchReferenceCopy) {
    const struct {
        MoveDirection direction;
        uint64_t offset, size, distance, chunk;
    } cases[] = {
        {MoveDirection::Left, 3 * MiB, 5 * MiB + 4 * KiB, 64 * KiB, 256 * KiB},
        {MoveDirection::Right, 512 * KiB, 5 * MiB + 4 * KiB, 64 * KiB, 256 * KiB},
        {MoveDirection::Left, 2 * MiB, 3 * MiB, 256 * KiB, 256 * KiB},
        {MoveDirection::Right, 1 * MiB, 3 * MiB, 256 * KiB, 256 * KiB},
        {MoveDirection::Left, 4 * MiB, 2 * MiB + 512, 3 * MiB, 128 * KiB},
        {MoveDirection::Right, 0, 2 * MiB + 512, 3 * MiB, 128 * KiB},
        {MoveDirection::Right, 1 * MiB, 6 * MiB, 1 * MiB, 0},  // the default chunk, larger than the partition
    };
    constexpr size_t fileSize = 8 * MiB + 4 * KiB;
    uint64_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(format("%s offset %d size %d by %d, chunk %d", moveDirectionName(c.direction), c.offset, c.size,
                            c.distance, c.chunk));
        const auto before = pattern(fileSize, seed++);
        writeFile(before);
        const bool left = c.direction == MoveDirection::Left;
        const uint64_t final = left ? c.offset - c.distance : c.offset + c.distance;
        std::vector<std::string> names;
        {
            auto disk = openDisk();
            ASSERT_NE(disk, nullptr);
            platform::DiskDevice& rw = *disk;
            Status moved =
                engine::movePartitionData(&rw, {.originalOffset = c.offset,
                                                .originalSize = c.size,
                                                .moveOffsetBytes = c.distance,
                                                .chunkSizeBytes = c.chunk,
                                                .direction = c.direction,
                                                .reporter = {},
                                                .checkpoint = [&](const engine::MovePartitionCheckpoint& cp) -> Status {
                                                    names.push_back(cp.Name);
                                                    return ok();
                                                },
                                                .checkpointWarning = {},
                                                .checkpointFailuresNonFatal = false});
            ASSERT_TRUE(moved) << moved.error().text();
        }
        auto expected = before;
        std::memmove(expected.data() + final, before.data() + c.offset, c.size);
        const auto after = readFile(fileSize);
        ASSERT_EQ(after.size(), fileSize);
        EXPECT_EQ(std::memcmp(after.data(), expected.data(), fileSize), 0);
        // Chunks are never longer than the distance when source and target
        // overlap, and one record covers the chunks of one flush: a distance's
        // worth when they overlap, the whole copy (under 1 GiB) when not.
        const uint64_t chunk = engine::orderedMoveChunkSize(
            c.chunk == 0 ? engine::defaultMoveChunkSizeBytes : c.chunk, c.size, c.distance);
        const uint64_t chunks = (c.size + chunk - 1) / chunk;
        const uint64_t perRecord = c.distance < c.size ? std::max<uint64_t>(1, c.distance / chunk) : chunks;
        EXPECT_EQ(names.size(), 2 + (chunks + perRecord - 1) / perRecord);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "copy_completed");
    }
}

// Two threads on one device handle, one writing blocks while the other reads
// other blocks: with a shared file position either would land at the other's
// offset now and then.
TEST_F(MoveOnWindowsDisk, ConcurrentTransfersKeepTheirOffsets) {
    constexpr size_t block = 64 * KiB;
    constexpr size_t blocks = 64;
    const auto before = pattern(block * blocks, 7);
    writeFile(before);
    const auto fresh = pattern(block * blocks, 8);
    auto disk = openDisk();
    ASSERT_NE(disk, nullptr);

    size_t badReads = 0;
    std::thread reader([&] {
        std::vector<std::byte> buffer(block);
        for (int round = 0; round < 8; ++round)
            for (size_t b = 1; b < blocks; b += 2) {
                auto n = disk->readAt(buffer, b * block);
                if (!n || *n != block || std::memcmp(buffer.data(), before.data() + b * block, block) != 0) ++badReads;
            }
    });
    size_t badWrites = 0;
    for (int round = 0; round < 8; ++round)
        for (size_t b = 0; b < blocks; b += 2) {
            auto n = disk->writeAt(std::span(fresh).subspan(b * block, block), b * block);
            if (!n || *n != block) ++badWrites;
        }
    reader.join();
    disk.reset();
    EXPECT_EQ(badReads, 0u);
    EXPECT_EQ(badWrites, 0u);

    auto expected = before;
    for (size_t b = 0; b < blocks; b += 2) std::memcpy(expected.data() + b * block, fresh.data() + b * block, block);
    const auto after = readFile(block * blocks);
    ASSERT_EQ(after.size(), block * blocks);
    EXPECT_EQ(std::memcmp(after.data(), expected.data(), after.size()), 0);
}

// Reads that reach the end come back short, and at the end empty, not failed:
// the mover turns that into its own "unexpected EOF".
TEST_F(MoveOnWindowsDisk, ReadsStopAtTheEnd) {
    const auto before = pattern(64 * KiB, 9);
    writeFile(before);
    auto disk = openDisk();
    ASSERT_NE(disk, nullptr);
    std::vector<std::byte> buffer(16 * KiB);
    auto tail = disk->readAt(buffer, 56 * KiB);
    ASSERT_TRUE(tail) << tail.error().text();
    EXPECT_EQ(*tail, 8 * KiB);
    EXPECT_EQ(std::memcmp(buffer.data(), before.data() + 56 * KiB, 8 * KiB), 0);
    auto end = disk->readAt(buffer, 64 * KiB);
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(*end, 0u);

    platform::DiskDevice& rw = *disk;
    Status s = engine::movePartitionData(&rw, {.originalOffset = 32 * KiB,
                                               .originalSize = 48 * KiB,
                                               .moveOffsetBytes = 16 * KiB,
                                               .chunkSizeBytes = 16 * KiB,
                                               .direction = MoveDirection::Left,
                                               .reporter = {},
                                               .checkpoint = {},
                                               .checkpointWarning = {},
                                               .checkpointFailuresNonFatal = false});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "read chunk at 65536: unexpected EOF");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
