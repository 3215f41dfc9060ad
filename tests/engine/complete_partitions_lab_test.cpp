// Completion on lab disks: the layout of a GPT disk ends where its primary
// header says the usable area ends, and falls back to the provider's
// figures when the device or the header cannot be used.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kDiskSize = 64 * MiB;
// 512-byte sectors: the backup array (32 sectors) and header (1) follow the usable area.
constexpr uint64_t kUsableEnd512 = kDiskSize - 33 * 512;
// 4096-byte sectors: a 16 KiB array is 4 sectors.
constexpr uint64_t kUsableEnd4K = kDiskSize - 5 * 4096;

std::string recipeWithOnePartition(uint64_t partitionSize, uint32_t sectorSize = 512) {
    return format(R"({"disks": [{"size": "64MiB", "logicalSectorSize": %d, "partitions": [
        {"type": "basic", "size": %d, "content": "none"}]}]})",
                  sectorSize, partitionSize);
}

struct Extent {
    bool unallocated;
    uint64_t offset;
    uint64_t size;
    bool operator==(const Extent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Extent& e) {
    return os << (e.unallocated ? "U" : "P") << "@" << e.offset << "+" << e.size;
}

class CompletionOnLab : public test::LabTest {
protected:
    std::vector<Extent> completedLayout(uint32_t disk = 0) {
        auto d = queryDiskByNumber(disk);
        EXPECT_TRUE(d) << d.error().text();
        auto parts = QueryPartitionsByDiskNumber(disk);
        EXPECT_TRUE(parts) << parts.error().text();
        if (!d || !parts) return {};
        std::vector<Extent> out;
        for (const auto& p : CompletePartitions(&*d, *parts))
            out.push_back({p.IsUnallocated, p.Offset.value_or(0), p.Size.value_or(0)});
        return out;
    }
    // Changes the primary header of disk 0 in its image, keeping its CRC valid.
    void rewritePrimaryHeader(const std::function<void(gpt::Header&)>& change) {
        const std::string image = machine().diskImagePath(0).value();
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<std::byte> sector(512);
        f.seekg(512);
        f.read(reinterpret_cast<char*>(sector.data()), 512);
        auto h = gpt::parseHeader(sector, 1);
        ASSERT_TRUE(h) << h.error().text();
        change(*h);
        auto out = gpt::serializeHeader(*h, 512);
        f.seekp(512);
        f.write(reinterpret_cast<const char*>(out.data()), 512);
    }
};

TEST_F(CompletionOnLab, TailOfExactlyFiveMiBBeforeTheUsableEndIsShown) {
    const uint64_t size = kUsableEnd512 - MiB - 5 * MiB;
    makeLab(recipeWithOnePartition(size));
    EXPECT_EQ(completedLayout(), (std::vector<Extent>{{false, MiB, size}, {true, MiB + size, 5 * MiB}}));
}

TEST_F(CompletionOnLab, TailUnderFiveMiBIsHidden) {
    const uint64_t size = kUsableEnd512 - MiB - 4 * MiB;
    makeLab(recipeWithOnePartition(size));
    EXPECT_EQ(completedLayout(), (std::vector<Extent>{{false, MiB, size}}));
}

TEST_F(CompletionOnLab, EmptyGptDiskIsOneExtentFromByteZero) {
    makeLab(R"({"disks": [{"size": "64MiB", "partitions": []}, {"size": "64MiB", "logicalSectorSize": 4096}]})");
    EXPECT_EQ(completedLayout(0), (std::vector<Extent>{{true, 0, kUsableEnd512}}));
    EXPECT_EQ(completedLayout(1), (std::vector<Extent>{{true, 0, kUsableEnd4K}}));
}

TEST_F(CompletionOnLab, UnopenableDeviceFallsBackToAllocatedSize) {
    const uint64_t size = kUsableEnd512 - MiB - 5 * MiB;
    makeLab(recipeWithOnePartition(size));
    addFault({{"kind", "deviceOpen"}, {"disk", 0}});
    // The lab's allocated size is exact, so the estimate reaches the raw disk
    // end: the backup GPT area is counted as free, which the header avoids.
    EXPECT_EQ(completedLayout(), (std::vector<Extent>{{false, MiB, size}, {true, MiB + size, kDiskSize - MiB - size}}));
}

TEST_F(CompletionOnLab, DamagedPrimaryHeaderFallsBack) {
    const uint64_t size = kUsableEnd512 - MiB - 5 * MiB;
    makeLab(recipeWithOnePartition(size));
    const std::string image = machine().diskImagePath(0).value();
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(512 + 40);  // first usable LBA: the CRC no longer matches
        f.put('\x7f');
    }
    auto disk = queryDiskByNumber(0).value();
    auto parts = QueryPartitionsByDiskNumber(0).value();  // the lab reads the backup copy
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), tailFallbackVisibleDiskSize(&disk, parts));
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), kDiskSize);
}

TEST_F(CompletionOnLab, UsableEndBeyondTheDiskSizeFallsBack) {
    const uint64_t size = kUsableEnd512 - MiB - 5 * MiB;
    makeLab(recipeWithOnePartition(size));
    auto disk = queryDiskByNumber(0).value();
    auto parts = QueryPartitionsByDiskNumber(0).value();
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), kUsableEnd512);

    rewritePrimaryHeader([](gpt::Header& h) { h.lastUsableLba = kDiskSize / 512 + 100; });
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), tailFallbackVisibleDiskSize(&disk, parts));
    rewritePrimaryHeader([](gpt::Header& h) { h.lastUsableLba = UINT64_MAX; });
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), tailFallbackVisibleDiskSize(&disk, parts));
    // A usable end that overflows when turned into bytes would wrap to a
    // plausible 32 MiB and cut the layout short; it is refused instead.
    rewritePrimaryHeader([](gpt::Header& h) { h.lastUsableLba = (1ull << 55) + 65535; });
    EXPECT_EQ(visibleDiskSizeForPartitionCompletion(&disk, parts), tailFallbackVisibleDiskSize(&disk, parts));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
