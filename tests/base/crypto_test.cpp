/*
 * Checks the SHA-256, CRC-32 and random helpers. The hashes are compared with published digests
 * and check values, and the incremental forms must agree with the one-shot forms however the input
 * is cut. CRC-32 is also compared with a slow bitwise version kept here, which shares no table
 * with the tested code. Generated input comes from fixed seeds, so a failure repeats; only the
 * random test sees different bytes on each run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/crc32.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The 56-byte message leaves no room for the padding byte and the 8-byte length in its 64-byte
    // block, so padding spills into a second one. A million bytes fill exactly 15625 blocks, so
    // the padding gets a block to itself.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.input).value(), c.hex) << c.input.substr(0, 20);
}

TEST(Sha256, IncrementalEqualsOneShot) {
    std::string data;
    std::mt19937 gen(7);
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(gen());
    const Sha256Digest whole = sha256(data).value();
    // 63, 64 and 65 lie around the 64-byte block, where leftover bytes are carried between
    // updates; 4096 passes many blocks at once.
    for (size_t piece : {1u, 63u, 64u, 65u, 4096u}) {
        Sha256 h = Sha256::create().value();
        for (size_t at = 0; at < data.size(); at += piece) h.update(std::string_view(data).substr(at, piece));
        EXPECT_EQ(h.finish().value(), whole) << piece;
    }
}

TEST(Sha256, FinishTwiceFails) {
    Sha256 h = Sha256::create().value();
    h.update("abc");
    ASSERT_TRUE(h.finish().has_value());
    h.update("more");
    // The update after the first finish is not checked itself; the failure has to show here at the
    // latest.
    EXPECT_FALSE(h.finish().has_value());
}

TEST(Sha256, HexIsLowerCase) {
    // 0x00 and 0x0f would lose a digit if leading zeros were dropped.
    const std::vector<uint8_t> bytes{0x00, 0x0f, 0xab, 0xff};
    EXPECT_EQ(hexLower(bytes), "000fabff");
}

// Bit-at-a-time reference for the table code.
uint32_t crcReference(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        // Bits are taken lowest first, hence the right shift and the reflected polynomial.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32(std::string_view("")), 0u);
    EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(std::string_view("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // A GPT header-sized block of zeros.
    const std::vector<uint8_t> zeros(92, 0);
    EXPECT_EQ(crc32(std::span<const uint8_t>(zeros)), crcReference(std::string(92, '\0')));
}

TEST(Crc32, MatchesReferenceAtEveryLengthAndAlignment) {
    std::string data;
    std::mt19937 gen(11);
    for (int i = 0; i < 600; ++i) data += static_cast<char>(gen());
    for (size_t start = 0; start < 9; ++start) {
        // 7 has no factor in common with 8 or 16, so the lengths leave every possible remainder
        // for blocks of either size.
        for (size_t len = 0; start + len <= data.size(); len += 7) {
            const std::string piece = data.substr(start, len);
            ASSERT_EQ(crc32(std::string_view(piece)), crcReference(piece)) << start << "+" << len;
        }
    }
}

TEST(Crc32, UpdateContinues) {
    const std::string a = "partition entry array, first half;", b = " and the second half of it";
    // Starting from 0, the CRC of no bytes, makes the first call a plain CRC; its finished value
    // is then passed on unchanged.
    const uint32_t first = crc32Update(0, a.data(), a.size());
    EXPECT_EQ(crc32Update(first, b.data(), b.size()), crc32(std::string_view(a + b)));
}

TEST(Random, FillsAndDiffers) {
    const std::string a = randomHex(16).value();
    const std::string b = randomHex(16).value();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::vector<uint8_t> buf(4096, 0);
    ASSERT_TRUE(fillRandom(buf.data(), buf.size()));
    size_t zeros = 0;
    for (uint8_t v : buf) zeros += v == 0;
    // 4096 / 256 gives the 16; the wide limit keeps chance failures out while still catching a
    // buffer left largely unfilled.
    EXPECT_LT(zeros, 64u);  // about 16 expected
    // A null pointer is accepted when the length is zero.
    EXPECT_TRUE(fillRandom(nullptr, 0));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing
