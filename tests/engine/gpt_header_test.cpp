// Reading one GPT header from a device, with every check the engine reports.
#include "internal/engine/v1/gpt_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/engine/v1/device_io.h"
#include "internal/platform/device.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 2048;  // a 1 MiB disk

// Stands in for a device with a plain byte vector. A read that starts inside the disk but runs
// past its end returns a short count, and one that starts at or after the end returns errEOF.
class MemoryDisk : public platform::ReaderAt {
public:
    explicit MemoryDisk(size_t size) : bytes(size) {}
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t at) override {
        // This has to come before the subtraction below, which would wrap for an offset past the
        // end.
        if (at >= bytes.size()) return fail(errEOF);
        const size_t n = std::min<uint64_t>(buffer.size(), bytes.size() - at);
        std::memcpy(buffer.data(), bytes.data() + at, n);
        return n;
    }
    // Nothing checks the range here. The sector must fit into the vector, so with 512-byte sectors
    // the highest usable LBA is 2047.
    void putSector(uint64_t lba, std::span<const std::byte> sector) {
        std::memcpy(bytes.data() + lba * kSector, sector.data(), sector.size());
    }
    std::vector<std::byte> bytes;
};

class GptHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto guid = gpt::parseGuid("5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5");
        ASSERT_TRUE(guid);
        auto fresh = gpt::freshTable(kSectors, kSector, *guid);
        ASSERT_TRUE(fresh) << fresh.error().text();
        table = *fresh;
        // Only the two header sectors are filled. The rest of the disk stays zero, including LBA
        // 0, where a later test expects the signature check to fail.
        disk.putSector(1, table.primary.rawSector);
        disk.putSector(kSectors - 1, table.backup.rawSector);
    }
    // Stores `h` at `lba` with a correct CRC for whatever fields it holds.
    void putHeader(uint64_t lba, const gpt::Header& h) { disk.putSector(lba, gpt::serializeHeader(h, kSector)); }

    gpt::Fresh table;
    MemoryDisk disk{kSectors * kSector};
};

TEST_F(GptHeaderTest, ReadsBothCopies) {
    auto primary = readGPTHeaderAt(disk, kSector, 1);
    ASSERT_TRUE(primary) << primary.error().text();
    EXPECT_EQ(primary->currentLBA, 1u);
    EXPECT_EQ(primary->backupLBA, kSectors - 1);
    EXPECT_EQ(primary->firstUsableLBA, table.primary.firstUsableLba);
    EXPECT_EQ(primary->lastUsableLBA, table.primary.lastUsableLba);
    EXPECT_EQ(primary->partitionEntryLBA, 2u);
    EXPECT_EQ(primary->numberOfEntries, 128u);
    EXPECT_EQ(primary->sizeOfPartitionEntry, 128u);
    EXPECT_EQ(primary->headerSize, 92u);
    EXPECT_EQ(primary->partitionEntryArrayCRC, table.primary.partitionEntryArrayCrc);
    EXPECT_EQ(primary->rawSector, table.primary.rawSector);

    // The address comes from the header just read, as a caller looking for the backup would take
    // it. The two copies name each other: LBA 1 points to 2047 and LBA 2047 points back to 1.
    auto backup = readGPTHeaderAt(disk, kSector, primary->backupLBA);
    ASSERT_TRUE(backup) << backup.error().text();
    EXPECT_EQ(backup->currentLBA, kSectors - 1);
    EXPECT_EQ(backup->backupLBA, 1u);
}

TEST_F(GptHeaderTest, RefusesWhatCannotBeTrusted) {
    // One byte less than the 92-byte header, so the refusal depends on the sector size alone.
    EXPECT_EQ(readGPTHeaderAt(disk, 91, 1).error().text(), "sector size 91 is smaller than GPT header");
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 0).error().text(), "invalid GPT header signature at LBA 0");

    gpt::Header smallHeader = table.primary;
    smallHeader.headerSize = 91;
    // putHeader recomputes the CRC, so the refusal comes from the size field and not from a
    // checksum mismatch. The same holds for the oversized header and the narrow entries below.
    putHeader(1, smallHeader);
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 1).error().text(), "invalid GPT header size 91 at LBA 1");
    gpt::Header hugeHeader = table.primary;
    hugeHeader.headerSize = kSector + 1;
    putHeader(1, hugeHeader);
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 1).error().text(), "invalid GPT header size 513 at LBA 1");

    // One changed byte inside the header breaks its CRC.
    disk.putSector(1, table.primary.rawSector);
    uint32_t stored = 0;
    // The CRC is stored little-endian in bytes 16 to 19, so the loop starts at the highest byte.
    // Bytes 78 56 34 12 would give 0x12345678.
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | std::to_integer<uint32_t>(table.primary.rawSector[16 + i]);
    // Byte 48 is covered by the CRC but lies outside the signature, the header size and the
    // current LBA, so no other check can answer first.
    disk.bytes[kSector + 48] ^= std::byte{0x01};
    std::vector<std::byte> damaged(disk.bytes.begin() + kSector, disk.bytes.begin() + kSector + 92);
    // A GPT header CRC is computed with its own field set to zero, so the expected value needs the
    // same step on a copy of the damaged header.
    std::fill(damaged.begin() + 16, damaged.begin() + 20, std::byte{0});
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 1).error().text(),
              format("invalid GPT header CRC at LBA 1: got %08x want %08x", gpt::checksum(damaged), stored));

    // A valid header read from the wrong place.
    disk.putSector(1, table.primary.rawSector);
    // This copy has a valid signature and CRC, and only its own current LBA of 1 shows that it
    // does not belong at 7.
    disk.putSector(7, table.primary.rawSector);
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 7).error().text(), "GPT header current LBA = 1, want 7");

    gpt::Header narrowEntries = table.primary;
    narrowEntries.sizeOfPartitionEntry = 64;
    putHeader(1, narrowEntries);
    EXPECT_EQ(readGPTHeaderAt(disk, kSector, 1).error().text(), "unsupported GPT partition entry size 64");
}

TEST_F(GptHeaderTest, ReadErrorsComeThroughUnchanged) {
    auto past = readGPTHeaderAt(disk, kSector, kSectors);
    ASSERT_FALSE(past);
    // Sector 2048 is the first one past the end. Either end-of-file error is accepted, since a
    // reader may turn an empty read into an unexpected end.
    EXPECT_TRUE(past.error().is(errUnexpectedEOF) || past.error().is(errEOF)) << past.error().text();
    // An LBA whose byte offset does not fit is refused by the reader, not wrapped.
    auto huge = readGPTHeaderAt(disk, kSector, UINT64_MAX / 2);
    ASSERT_FALSE(huge);
    // Half of UINT64_MAX times 512 exceeds 64 bits, so the offset has to be checked before it is
    // used. Only a fragment of the message is compared.
    EXPECT_NE(huge.error().text().find("overflows int64"), std::string::npos) << huge.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
