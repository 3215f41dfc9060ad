/*
 * Checks the parser for Windows link reparse data against buffers built by hand. ReparseBytes lays
 * out a buffer field by field, parseReparseLink reads it back, and linkTargetText turns the result
 * into the path a user would type. The refusal test starts from one valid buffer and damages a
 * copy in a different way each time, so each refusal has its own cause.
 */
#include "internal/platform/reparse_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlix::platform {
namespace {
namespace ORLIX_UNITY_ID {

// Builds the bytes FSCTL_GET_REPARSE_POINT returns for a link.
class ReparseBytes {
public:
    static std::vector<std::byte> link(uint32_t tag, std::u16string substitute, std::u16string print,
                                       uint32_t flags = 0) {
        ReparseBytes b;
        const bool symlink = tag == kReparseTagSymlink;
        const size_t names = (substitute.size() + print.size()) * 2;
        const size_t dataLength = (symlink ? 12 : 8) + names;
        b.put(tag, 4);
        b.put(dataLength, 2);
        b.put(0, 2);
        b.put(0, 2);                      // substitute offset
        b.put(substitute.size() * 2, 2);  // substitute length
        b.put(substitute.size() * 2, 2);  // print offset
        b.put(print.size() * 2, 2);       // print length
        if (symlink) b.put(flags, 4);
        for (char16_t c : substitute) b.put(c, 2);
        for (char16_t c : print) b.put(c, 2);
        return b.bytes_;
    }

private:
    void put(uint64_t value, size_t width) {
        // Least significant byte first, as Windows stores these fields.
        for (size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
    std::vector<std::byte> bytes_;
};

TEST(ReparseData, LinkTargetsAsUsersWroteThem) {
    const struct {
        uint32_t tag;
        std::u16string substitute;
        uint32_t flags;
        std::string text;
    } cases[] = {
        {kReparseTagSymlink, u"\\??\\C:\\Data\\x", 0, "C:\\Data\\x"},
        {kReparseTagSymlink, u"..\\sibling", 1, "..\\sibling"},
        {kReparseTagSymlink, u"\\??\\UNC\\server\\share\\x", 0, "\\\\server\\share\\x"},
        {kReparseTagSymlink, u"\\??\\Volume{abc}\\x", 0, "\\\\?\\Volume{abc}\\x"},
        {kReparseTagSymlink, u"\\??\\C:\\\u78C1\u76D8", 0, "C:\\\xE7\xA3\x81\xE7\x9B\x98"},
        {kReparseTagMountPoint, u"\\??\\D:\\Target\\", 0, "D:\\Target\\"},
    };
    for (const auto& c : cases) {
        // The print name differs from the substitute name in each case, so a match below shows
        // that the target text comes from the substitute name.
        auto bytes = ReparseBytes::link(c.tag, c.substitute, u"shown", c.flags);
        auto link = parseReparseLink(bytes);
        ASSERT_TRUE(link) << c.text << ": " << link.error().text();
        EXPECT_EQ(link->tag, c.tag);
        EXPECT_EQ(link->printName, "shown");
        EXPECT_EQ(linkTargetText(*link), c.text);
    }
}

TEST(ReparseData, CorruptOrForeignDataIsRefused) {
    auto good = ReparseBytes::link(kReparseTagSymlink, u"\\??\\C:\\x", u"C:\\x");

    auto shortBuffer = std::vector<std::byte>(good.begin(), good.begin() + 6);
    EXPECT_EQ(parseReparseLink(shortBuffer).error().text(), "reparse data is too short");

    // One character is gone but the length field still says 36, with 34 bytes left after the
    // header.
    auto cut = std::vector<std::byte>(good.begin(), good.end() - 2);
    EXPECT_EQ(parseReparseLink(cut).error().text(), "reparse data is longer than its buffer");

    auto outside = good;
    // Byte 10 is the low byte of that length, after the tag, data length, reserved field and
    // offset; 255 exceeds the 24 bytes of names.
    outside[10] = std::byte{0xFF};  // substitute length far past the names
    EXPECT_EQ(parseReparseLink(outside).error().text(), "reparse data name lies outside the buffer");

    auto odd = good;
    odd[8] = std::byte{1};  // names are UTF-16: offsets are even
    EXPECT_FALSE(parseReparseLink(odd));

    auto dedup = good;
    dedup[0] = std::byte{0x13}, dedup[1] = std::byte{0}, dedup[2] = std::byte{0}, dedup[3] = std::byte{0x80};
    EXPECT_EQ(parseReparseLink(dedup).error().text(), "reparse tag 0x80000013 is not a link");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform
