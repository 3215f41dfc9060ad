// The shared GPT codec: GUID byte order, header and entry layout, the
// checks a reader relies on, and a fresh table as sgdisk sees it.
#include "internal/base/gpt_codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/base/crc32.h"

namespace orlix::gpt {
namespace {
namespace ORLIX_UNITY_ID {

// Pins the GPT codec's byte layouts and error texts by comparing its results with fixed offsets,
// numbers and strings. Tables come from freshTable, and headerSector damages a copy of the fresh
// primary header sector so that the reader can be tried on one fault at a time. Header tests parse
// a sector, change it and parse it again, while entry and MBR tests look at raw bytes beside the
// parsed fields. Error texts are mostly compared whole, so rewording a message in the codec breaks
// these tests.
std::vector<std::byte> bytesOf(std::initializer_list<int> v) {
    std::vector<std::byte> out;
    for (int b : v) out.push_back(std::byte(static_cast<uint8_t>(b)));
    return out;
}

TEST(GptGuid, MixedEndianBytesAndText) {
    auto g = parseGuid("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    ASSERT_TRUE(g) << g.error().text();
    // The first three groups are stored little-endian and the last two in reading order: ebd0a0a2
    // becomes a2 a0 d0 eb, while 87c0 stays 87 c0.
    EXPECT_EQ(std::vector<std::byte>(g->begin(), g->end()), bytesOf({0xa2, 0xa0, 0xd0, 0xeb, 0xe5, 0xb9, 0x33, 0x44,
                                                                     0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7}));
    EXPECT_EQ(formatGuid(*g), "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    EXPECT_EQ(formatGuidBraced(*g), "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}");

    // Outer spaces, one pair of braces and upper case are all accepted and give the same bytes.
    auto upper = parseGuid("  {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}  ");
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, *g);
}

TEST(GptGuid, RejectsMalformedTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The first four texts fail on their shape, before a digit is read. The third has the right 36
    // characters but a dash in the wrong place, and the fourth shows that only one pair of braces
    // is taken off. The last two have the right shape and fail on a digit, with a different
    // message for a number group than for a byte group.
    const Case cases[] = {
        {"", "invalid GUID: \"\""},
        {"ebd0a0a2-b9e5-4433-87c0", "invalid GUID: \"ebd0a0a2-b9e5-4433-87c0\""},
        {"ebd0a0a2b9e5-4433-87c0-68b6b72699c7-", "invalid GUID: \"ebd0a0a2b9e5-4433-87c0-68b6b72699c7-\""},
        {"{{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}}", "invalid GUID: \"{{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}}\""},
        {"xbd0a0a2-b9e5-4433-87c0-68b6b72699c7",
         "parse GUID \"xbd0a0a2-b9e5-4433-87c0-68b6b72699c7\": strconv.ParseUint: parsing \"xbd0a0a2\": invalid "
         "syntax"},
        {"ebd0a0a2-b9e5-4433-87z0-68b6b72699c7",
         "parse GUID \"ebd0a0a2-b9e5-4433-87z0-68b6b72699c7\": encoding/hex: invalid byte: U+007A 'z'"},
    };
    for (const Case& c : cases) {
        auto g = parseGuid(c.text);
        ASSERT_FALSE(g) << c.text;
        EXPECT_EQ(g.error().text(), c.error);
    }
}

// A header built from a fresh table, with `edit` applied to its sector
// before the CRC is recomputed (or not).
std::vector<std::byte> headerSector(const std::function<void(std::vector<std::byte>&)>& edit, bool fixCrc) {
    Guid disk = *parseGuid("5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5");
    Fresh f = *freshTable(2048, 512, disk);
    std::vector<std::byte> s = f.primary.rawSector;
    edit(s);
    // Without this step the sector keeps the CRC of the unedited header, so an edit to a covered
    // byte leaves a mismatch.
    if (fixCrc) {
        // The size is read after the edit, so the CRC covers as many bytes as the edited header
        // claims.
        uint32_t size;
        std::memcpy(&size, s.data() + 12, 4);
        // A GPT header's CRC is computed with its own field at zero, so the old value must be
        // cleared first.
        std::memset(s.data() + 16, 0, 4);
        // The clamp keeps a claimed size larger than the sector from reading past the buffer.
        uint32_t crc = crc32(std::span<const std::byte>(s.data(), std::min<size_t>(size, s.size())));
        std::memcpy(s.data() + 16, &crc, 4);
    }
    return s;
}

TEST(GptHeader, ParsesAFreshPrimaryAndBackup) {
    Guid disk = *parseGuid("5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5");
    auto f = freshTable(2048, 512, disk);
    ASSERT_TRUE(f) << f.error().text();
    auto p = parseHeader(f->primary.rawSector, 1);
    ASSERT_TRUE(p) << p.error().text();
    // With 2048 sectors, 128 entries of 128 bytes fill 32 sectors. The primary array takes LBA 2
    // to 33, so use starts at 34; the backup array takes 2015 to 2046 below the header at 2047, so
    // use ends at 2014.
    EXPECT_EQ(p->currentLba, 1u);
    EXPECT_EQ(p->backupLba, 2047u);
    EXPECT_EQ(p->firstUsableLba, 34u);
    EXPECT_EQ(p->lastUsableLba, 2014u);
    EXPECT_EQ(p->partitionEntryLba, 2u);
    EXPECT_EQ(p->numberOfEntries, 128u);
    EXPECT_EQ(p->sizeOfPartitionEntry, 128u);
    EXPECT_EQ(p->diskGuid, disk);
    auto b = parseHeader(f->backup.rawSector, 2047);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->partitionEntryLba, 2015u);
    EXPECT_EQ(b->backupLba, 1u);
    // A fresh table has no partitions, so its array is 16384 zero bytes, and both headers must
    // carry the CRC of exactly that.
    std::vector<std::byte> empty(128 * 128);
    EXPECT_TRUE(checkArray(*p, empty));
    EXPECT_TRUE(checkMirror(*p, empty, *b, empty));
}

TEST(GptHeader, ChecksInTheReadersOrder) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::byte>&)> edit;
        bool fixCrc;
        uint64_t lba;
        const char* error;
    };
    auto put32 = [](std::vector<std::byte>& s, size_t off, uint32_t v) { std::memcpy(s.data() + off, &v, 4); };
    // Each row reaches one check. Where the CRC is recomputed, the edited field alone is at fault;
    // the size of 513 keeps a stale CRC, yet the size error is the one expected, so size is
    // checked before CRC. The "lba" row leaves the header intact and asks for it at the wrong
    // place.
    const Case cases[] = {
        {"signature", [](auto& s) { s[0] = std::byte{'X'}; }, true, 1, "invalid GPT header signature at LBA 1"},
        {"small size", [&](auto& s) { put32(s, 12, 91); }, true, 1, "invalid GPT header size 91 at LBA 1"},
        {"large size", [&](auto& s) { put32(s, 12, 513); }, false, 1, "invalid GPT header size 513 at LBA 1"},
        {"crc", [](auto& s) { s[40] ^= std::byte{1}; }, false, 1, ""},
        {"lba", [](auto&) {}, true, 7, "GPT header current LBA = 1, want 7"},
        {"entry size", [&](auto& s) { put32(s, 84, 64); }, true, 1, "unsupported GPT partition entry size 64"},
    };
    for (const Case& c : cases) {
        auto h = parseHeader(headerSector(c.edit, c.fixCrc), c.lba);
        ASSERT_FALSE(h) << c.name;
        // The message goes on with the CRC values, so only its start is compared and the row's
        // error text stays empty.
        if (std::string(c.name) == "crc")
            EXPECT_TRUE(h.error().text().starts_with("invalid GPT header CRC at LBA 1: got ")) << h.error().text();
        else
            EXPECT_EQ(h.error().text(), c.error) << c.name;
    }
    // These 64 zero bytes have no signature either, so the length must be checked first.
    EXPECT_EQ(parseHeader(std::vector<std::byte>(64), 1).error().text(), "sector size 64 is smaller than GPT header");
}

TEST(GptHeader, SerializeKeepsUnknownBytesAndRefreshesCrc) {
    // Byte 300 lies beyond the header's fields, so it survives only if serializing starts from the
    // sector that was parsed.
    std::vector<std::byte> s = headerSector([](auto& s) { s[300] = std::byte{0x5A}; }, true);
    Header h = *parseHeader(s, 1);
    // This changes a covered field from 2014 to 2006; parsing the result succeeds only if the CRC
    // was computed anew.
    h.lastUsableLba -= 8;
    std::vector<std::byte> out = serializeHeader(h, 512);
    EXPECT_EQ(out[300], std::byte{0x5A});
    auto again = parseHeader(out, 1);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->lastUsableLba, h.lastUsableLba);
}

TEST(GptArray, SizeAndCrcChecks) {
    Header h;
    h.numberOfEntries = 0;
    h.sizeOfPartitionEntry = 128;
    EXPECT_EQ(checkArraySize(h).error().text(), "invalid GPT partition array size 0");
    // 0x400001 entries of 128 bytes make 536871040 bytes, one entry more than 512 MiB.
    h.numberOfEntries = 0x400001;
    EXPECT_EQ(checkArraySize(h).error().text(), "invalid GPT partition array size 536871040");
    h.numberOfEntries = 4;
    std::vector<std::byte> array(512);
    h.partitionEntryArrayCrc = crc32(array);
    EXPECT_TRUE(checkArray(h, array));
    // Byte 130 belongs to the second entry, so the CRC must cover more than the first.
    array[130] = std::byte{1};
    auto st = checkArray(h, array);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("invalid GPT partition array CRC: got ")) << st.error().text();
}

TEST(GptEntry, RoundTripKeepsNameAndTrailingBytes) {
    Entry e;
    e.type = *parseGuid(kTypeBasicData);
    e.unique = *parseGuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    e.firstLba = 2048;
    e.lastLba = 4095;
    e.attributes = kAttrHidden | kAttrNoDriveLetter;
    e.name = "Daten \xF0\x9F\x92\xBE";  // a character outside the BMP takes two units
    // The filler shows what serializing touches: byte 200 is past the 128-byte entry and must
    // stay, while the unused part of the name field must be cleared or the name would not read
    // back equal.
    std::vector<std::byte> bytes(256, std::byte{0x77});
    serializeEntry(e, bytes);
    EXPECT_EQ(bytes[200], std::byte{0x77});
    Entry back = parseEntry(bytes);
    EXPECT_EQ(back.type, e.type);
    EXPECT_EQ(back.unique, e.unique);
    EXPECT_EQ(back.firstLba, 2048u);
    EXPECT_EQ(back.lastLba, 4095u);
    EXPECT_EQ(back.attributes, e.attributes);
    EXPECT_EQ(back.name, e.name);
    // The last LBA is inclusive, so the count is 4095 - 2048 + 1.
    EXPECT_EQ(back.sectors(), 2048u);
    EXPECT_EQ(bytes[32], std::byte{0x00});  // 2048 little-endian
    EXPECT_EQ(bytes[33], std::byte{0x08});

    // The name field holds 36 UTF-16 units, so a name of 40 is cut to 36 and fills the field with
    // no terminator.
    e.name = std::string(40, 'n');
    serializeEntry(e, bytes);
    EXPECT_EQ(parseEntry(bytes).name, std::string(36, 'n'));
}

TEST(GptMbr, ProtectiveRecord) {
    // A disk of 2^33 sectors does not fit the record's 32-bit count, which must stop at 0xFFFFFFFF
    // instead of wrapping to a small number.
    auto mbr = protectiveMbr(1ull << 33, 512);
    EXPECT_TRUE(checkProtectiveMbr(mbr));
    // The first partition record starts at byte 446, with its type at offset 4 and its sector
    // count at offset 12.
    EXPECT_EQ(mbr[446 + 4], std::byte{0xEE});
    uint32_t count;
    std::memcpy(&count, mbr.data() + 446 + 12, 4);
    EXPECT_EQ(count, 0xFFFFFFFFu);
    mbr[510] = std::byte{0};
    EXPECT_EQ(checkProtectiveMbr(mbr).error().text(), "missing MBR boot signature");
    // A new record with its boot signature intact is needed to get as far as the type check.
    auto plain = protectiveMbr(4096, 512);
    plain[446 + 4] = std::byte{0x07};
    EXPECT_EQ(checkProtectiveMbr(plain).error().text(), "no protective MBR partition (type 0xEE)");
}

TEST(GptFresh, TooSmallDiskIsRefused) {
    // The MBR, two headers and two arrays of 32 sectors already need 67 sectors, so 40 leave no
    // room for data.
    auto f = freshTable(40, 512, Guid{});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "disk of 40 sectors of 512 bytes is too small for a GPT");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::gpt
