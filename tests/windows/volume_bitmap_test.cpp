// A volume's allocation as the Windows layer reads it: the bitmap joined from
// the pieces FSCTL_GET_VOLUME_BITMAP answers with, and the cluster geometry
// from the volume's boot sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/platform/windows/volume_bitmap.h"

namespace orlix::platform::windows {
namespace {
namespace ORLIX_UNITY_ID {

// Answers like the file system: from `asked` on, at most `perAnswer` bytes of
// `bits`, more data while bytes remain.
struct FakeVolume {
    uint64_t clusters = 0;
    // One bit per cluster, lowest cluster first, so 20 clusters take 3 bytes and the last byte has
    // spare bits.
    std::vector<uint8_t> bits;
    size_t perAnswer = 0;
    std::vector<int64_t> asked;
    int64_t shiftAnswer = 0;  // answers from elsewhere than asked

    Result<VolumeBitmapPiece> operator()(int64_t startingLcn) {
        asked.push_back(startingLcn);
        VolumeBitmapPiece p;
        p.startingLcn = startingLcn + shiftAnswer;
        // Counts the clusters from the start asked for to the end, not the whole volume: of 20
        // clusters, a request at 8 reports 12.
        p.bitmapSize = static_cast<int64_t>(clusters) - startingLcn;
        const size_t from = static_cast<size_t>(startingLcn / 8);
        // The start must lie within the bitmap, because the unsigned subtraction would wrap for a
        // larger one.
        const size_t n = std::min(perAnswer, bits.size() - from);
        p.bits.assign(bits.begin() + static_cast<ptrdiff_t>(from), bits.begin() + static_cast<ptrdiff_t>(from + n));
        p.moreData = from + n < bits.size();
        return p;
    }
};

// The requests are checked as well as the result: with 17 clusters and 2 bytes an answer, the
// first piece covers clusters 0 to 15, so the next request must be 16, and none may follow the
// answer that clears moreData.
TEST(VolumeBitmap, PiecesAreJoinedInOrder) {
    const struct {
        const char* name;
        uint64_t clusters;
        size_t perAnswer;
        std::vector<int64_t> asked;
    } cases[] = {
        {"one answer", 20, 16, {0}},
        {"three answers", 20, 1, {0, 8, 16}},
        {"a partial last byte", 17, 2, {0, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVolume v{c.clusters, {}, c.perAnswer, {}, 0};
        // Gives 0x11, 0x22, 0x33, all different, so a piece that is swapped, repeated or dropped
        // changes the joined bytes.
        for (uint64_t i = 0; i < (c.clusters + 7) / 8; ++i) v.bits.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
        // Passed by reference so that the requests are recorded in this v and not in a copy of the
        // callable.
        auto got = collectVolumeBitmap(std::ref(v));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->clusterCount, c.clusters);
        EXPECT_EQ(got->bits, v.bits);
        EXPECT_EQ(v.asked, c.asked);
    }
}

TEST(VolumeBitmap, WrongAnswersAreErrors) {
    FakeVolume shifted{64, std::vector<uint8_t>(8, 0xff), 2, {}, 0};
    auto first = collectVolumeBitmap([&](int64_t lcn) -> Result<VolumeBitmapPiece> {
        auto p = shifted(lcn);
        // The first piece stays correct, covering clusters 0 to 15 in 2 bytes; the second request,
        // at 16, is then answered as 24.
        if (lcn != 0) p->startingLcn += 8;
        return p;
    });
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "volume bitmap answered from cluster 24, asked 16");

    // After one byte the answers are empty but still promise more data. The next start would stay
    // at 8, so a loop that trusted moreData alone would never end.
    auto stuck = collectVolumeBitmap([](int64_t lcn) -> Result<VolumeBitmapPiece> {
        return VolumeBitmapPiece{lcn, 64 - lcn, lcn == 0 ? std::vector<uint8_t>{0xff} : std::vector<uint8_t>{}, true};
    });
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().text(), "volume bitmap made no progress");

    // An error from the query itself must come through with its text unchanged.
    auto failing = collectVolumeBitmap([](int64_t) -> Result<VolumeBitmapPiece> {
        return fail(Error::make("DeviceIoControl(FSCTL_GET_VOLUME_BITMAP) \\\\.\\D:: Access is denied. (5)"));
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().text(), "DeviceIoControl(FSCTL_GET_VOLUME_BITMAP) \\\\.\\D:: Access is denied. (5)");
}

std::vector<std::byte> bootSector(const char* oem, uint16_t bytesPerSector, uint8_t sectorsPerCluster) {
    std::vector<std::byte> s(512);
    // Copies exactly 8 bytes without the terminator, so shorter names have to be padded with
    // spaces by the caller.
    std::memcpy(s.data() + 3, oem, 8);
    // Little-endian: 512 is stored as 0x00, 0x02.
    s[11] = static_cast<std::byte>(bytesPerSector & 0xff);
    s[12] = static_cast<std::byte>(bytesPerSector >> 8);
    s[13] = static_cast<std::byte>(sectorsPerCluster);
    s[510] = std::byte{0x55};
    s[511] = std::byte{0xAA};
    return s;
}

// A sectors-per-cluster byte of 0xF4 is -12 when read as signed and means 2^12 sectors: 4096 * 512
// bytes = 2 MiB.
TEST(VolumeBitmap, GeometryFromTheBootSector) {
    const struct {
        const char* name;
        std::vector<std::byte> sector;
        uint64_t clusterSize;  // 0: refused
        // Compared only for accepted sectors; refused rows leave the loop body before it is read.
        bool ntfs;
    } cases[] = {
        {"NTFS 4 KiB clusters", bootSector("NTFS    ", 512, 8), 4096, true},
        {"NTFS 2 MiB clusters as a negative power", bootSector("NTFS    ", 512, 0xF4), 2 * 1024 * 1024, true},
        {"NTFS on 4 KiB sectors", bootSector("NTFS    ", 4096, 1), 4096, true},
        {"FAT32 32 KiB clusters", bootSector("MSDOS5.0", 512, 64), 32768, false},
        {"FAT with clusters not a power of two", bootSector("MSDOS5.0", 512, 3), 0, false},
        {"no boot signature", [] {
             // Starts from a sector with valid geometry, so the missing signature alone has to
             // cause the refusal.
             auto s = bootSector("MSDOS5.0", 512, 8);
             s[510] = std::byte{0};
             return s;
         }(), 0, false},
        {"sector size 0", bootSector("NTFS    ", 0, 8), 0, true},
        {"short read", std::vector<std::byte>(100), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = bootSectorGeometry(c.sector);
        if (c.clusterSize == 0) {
            ASSERT_FALSE(g);
            EXPECT_EQ(g.error().text(), "volume boot sector is not NTFS or FAT");
            continue;
        }
        ASSERT_TRUE(g) << g.error().text();
        EXPECT_EQ(g->clusterSize, c.clusterSize);
        EXPECT_EQ(g->ntfs, c.ntfs);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform::windows
