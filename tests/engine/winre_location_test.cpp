// The ReAgent.xml rewrite: which elements it changes, that every other byte
// stays, and the files it leaves alone and why.
#include <gtest/gtest.h>

#include "internal/engine/v1/winre_location.h"
#include "internal/platform/utf16.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* kDisk = "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}";
constexpr uint64_t kOld = 1281359872;
constexpr uint64_t kNew = 1549795328;

// The file as Windows writes it, with `location` as its WinreLocation line
// and, before it, a comment holding characters of two, three and four UTF-8
// bytes (the last a surrogate pair in UTF-16), so offsets after them are
// found by character, not by byte.
std::string reagent(std::string_view location, std::string_view more = "") {
    std::string s =
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
        "  <!-- R\xc3\xa9"
        "cup\xe2\x82\xac \xf0\x9f\x98\x80 -->\r\n"
        "  <WinreBCD id=\"{d5e6f7a8-0000-4000-8000-000000000001}\"></WinreBCD>\r\n  ";
    s += location;
    s += "\r\n  <ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\">"
         "</ImageLocation>\r\n";
    s += more;
    s += "  <PBRImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\" "
         "index=\"0\"></PBRImageLocation>\r\n</WindowsRE>\r\n";
    return s;
}

std::string location(std::string_view offset, std::string_view guid = kDisk) {
    return "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"" + std::string(offset) + "\" guid=\"" +
           std::string(guid) + "\"></WinreLocation>";
}

enum class order { LE, BE };
std::string utf16(std::string_view utf8, order o) {
    std::string out = o == order::LE ? "\xff\xfe" : "\xfe\xff";
    const std::u16string units = platform::utf8ToUtf16(utf8).value();
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xff), hi = static_cast<char>(u >> 8);
        out += o == order::LE ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

const std::string kOldFile = reagent(location("1281359872"));
const std::string kNewFile = reagent(location("1549795328"));

TEST(WinreLocationRewrite, RewritesTheOffsetsThatNameThePartition) {
    const std::string utf8Bom = "\xef\xbb\xbf";
    const struct {
        const char* name;
        std::string in;
        std::string want;
        std::vector<std::string> elements;
    } cases[] = {
        {"UTF-8, CRLF", kOldFile, kNewFile, {"WinreLocation"}},
        {"UTF-8 with a byte order mark", utf8Bom + kOldFile, utf8Bom + kNewFile, {"WinreLocation"}},
        {"UTF-16LE", utf16(kOldFile, order::LE), utf16(kNewFile, order::LE), {"WinreLocation"}},
        {"UTF-16BE", utf16(kOldFile, order::BE), utf16(kNewFile, order::BE), {"WinreLocation"}},
        {"LF line ends, single quotes, blanks and another attribute order",
         "<WindowsRE>\n<WinreLocation guid = '{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}'\n    offset = ' 1281359872 ' "
         "path='\\Recovery\\WindowsRE'/>\n</WindowsRE>",
         "<WindowsRE>\n<WinreLocation guid = '{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}'\n    offset = ' 1549795328 ' "
         "path='\\Recovery\\WindowsRE'/>\n</WindowsRE>",
         {"WinreLocation"}},
        {"the guid without braces, in capitals, with blanks",
         reagent(location("1281359872", " 5C1D3E6F-0A2B-4C3D-8E9F-A0B1C2D3E4F5 ")),
         reagent(location("1549795328", " 5C1D3E6F-0A2B-4C3D-8E9F-A0B1C2D3E4F5 ")),
         {"WinreLocation"}},
        {"two elements name the partition",
         reagent(location("1281359872"),
                 "  <ImageLocation path=\"\\Recovery\\WindowsRE\" offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-"
                 "8e9f-a0b1c2d3e4f5}\"/>\r\n"),
         reagent(location("1549795328"),
                 "  <ImageLocation path=\"\\Recovery\\WindowsRE\" offset=\"1549795328\" guid=\"{5c1d3e6f-0a2b-4c3d-"
                 "8e9f-a0b1c2d3e4f5}\"/>\r\n"),
         {"WinreLocation", "ImageLocation"}},
        {"the offset written in comments, text, CDATA and an element without a guid stays",
         reagent(location("1281359872"),
                 "  <!-- offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\" -->\r\n"
                 "  <Note offset=\"1281359872\">offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\""
                 "<![CDATA[<x offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\"/>]]></Note>\r\n"),
         reagent(location("1549795328"),
                 "  <!-- offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\" -->\r\n"
                 "  <Note offset=\"1281359872\">offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\""
                 "<![CDATA[<x offset=\"1281359872\" guid=\"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}\"/>]]></Note>\r\n"),
         {"WinreLocation"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WinreLocationRewrite r = rewriteWinreLocation(c.in, kDisk, kOld, kNew);
        ASSERT_EQ(r.status, WinreRewriteStatus::Rewritten) << r.why;
        EXPECT_EQ(r.bytes, c.want);
        EXPECT_EQ(r.elements, c.elements);
        // Once rewritten, the file names the new place and the old no more.
        const WinreLocationRewrite again = rewriteWinreLocation(r.bytes, kDisk, kOld, kNew);
        EXPECT_EQ(again.status, WinreRewriteStatus::NotNamed);
        EXPECT_EQ(again.why,
                  "already names the partition at its new offset 1549795328 on disk "
                  "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}");
    }
}

TEST(WinreLocationRewrite, LeavesOtherFilesAloneAndSaysWhy) {
    const struct {
        const char* name;
        std::string in;
        std::string disk;
        WinreRewriteStatus status;
        std::string why;
    } cases[] = {
        {"another offset", reagent(location("1281360896")), kDisk, WinreRewriteStatus::NotNamed,
         "names no partition at offset 1281359872 on disk {5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}"},
        {"another disk", reagent(location("1281359872", "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f6}")), kDisk,
         WinreRewriteStatus::NotNamed, "names no partition at offset"},
        {"an offset too large for 64 bits", reagent(location("181281359872000000000")), kDisk,
         WinreRewriteStatus::NotNamed, "names no partition at offset"},
        {"an offset that is no number", reagent(location("0x4c600000")), kDisk, WinreRewriteStatus::NotNamed,
         "names no partition at offset"},
        {"a guid that is no GUID", reagent(location("1281359872", "{5c1d3e6f}")), kDisk, WinreRewriteStatus::NotNamed,
         "names no partition at offset"},
        {"a disk without a GPT GUID", kOldFile, "5C1D3E6F0A2B4C3D8E9FA0B1C2D3E4F5", WinreRewriteStatus::NotNamed,
         "cannot name the disk \"5C1D3E6F0A2B4C3D8E9FA0B1C2D3E4F5\", which has no GPT GUID"},
        {"no content", "", kDisk, WinreRewriteStatus::Refused, "is empty"},
        {"blanks only", " \r\n", kDisk, WinreRewriteStatus::Refused, "is not well-formed XML (no root element"},
        {"cut short", kOldFile.substr(0, kOldFile.find("guid=\"{5c1d") + 10), kDisk, WinreRewriteStatus::Refused,
         "is not well-formed XML (unterminated value of attribute guid"},
        {"an end tag that does not match", reagent(location("1281359872"), "  <A></B>\r\n"), kDisk,
         WinreRewriteStatus::Refused, "is not well-formed XML (end tag </B> closes <A> at byte"},
        {"an attribute given twice", reagent(location("1281359872\" offset=\"5")), kDisk, WinreRewriteStatus::Refused,
         "is not well-formed XML (attribute offset given twice in <WinreLocation>"},
        {"an unquoted value", "<WindowsRE><WinreLocation offset=1281359872/></WindowsRE>", kDisk,
         WinreRewriteStatus::Refused, "(value of attribute offset not quoted"},
        {"text after the root", kOldFile + "junk", kDisk, WinreRewriteStatus::Refused, "(text after the root element"},
        {"a second root", kOldFile + "<WindowsRE/>", kDisk, WinreRewriteStatus::Refused, "(a second root element"},
        {"not UTF-8", reagent(location("1281359872"), "  <A b=\"\xff\"/>\r\n"), kDisk, WinreRewriteStatus::Refused,
         "is not valid UTF-8 at byte"},
        {"UTF-16 without a byte order mark", utf16(kOldFile, order::LE).substr(2), kDisk, WinreRewriteStatus::Refused,
         "holds a NUL character at byte 1 (UTF-16 without a byte order mark?)"},
        {"UTF-16 of an odd length", utf16(kOldFile, order::LE) + "x", kDisk, WinreRewriteStatus::Refused,
         "is UTF-16 text of an odd number of bytes"},
        {"UTF-16 with a lone surrogate", utf16(kOldFile, order::LE) + std::string("\x00\xdc", 2), kDisk,
         WinreRewriteStatus::Refused, "is not valid UTF-16 at byte"},
        {"too large", std::string(winreConfigMaxBytes + 1, ' '), kDisk, WinreRewriteStatus::Refused,
         "is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WinreLocationRewrite r = rewriteWinreLocation(c.in, c.disk, kOld, kNew);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_TRUE(r.elements.empty());
    }
}

// What a crash leaves is often a file cut short: anywhere before its root
// element ends, it is refused, in every encoding.
TEST(WinreLocationRewrite, AFileCutBeforeItsRootEndsIsRefused) {
    for (const std::string& file : {kOldFile, utf16(kOldFile, order::LE), utf16(kOldFile, order::BE)}) {
        const bool wide = file != kOldFile;
        const size_t rootEnd = wide ? file.size() - 4 : file.size() - 2;  // before the last CRLF
        for (size_t n = 0; n < rootEnd; ++n) {
            const WinreLocationRewrite r = rewriteWinreLocation(file.substr(0, n), kDisk, kOld, kNew);
            ASSERT_EQ(r.status, WinreRewriteStatus::Refused) << n << ": " << r.why;
        }
    }
}

TEST(WinreLocationRewrite, EqualOffsetsChangeNothing) {
    const WinreLocationRewrite r = rewriteWinreLocation(kOldFile, kDisk, kOld, kOld);
    EXPECT_EQ(r.status, WinreRewriteStatus::NotNamed);
    EXPECT_EQ(r.why, "already names offset 1281359872, where the partition still is");
}

TEST(NormalizeWinreGuid, BracesBlanksAndCaseDoNotCount) {
    const std::pair<std::string, std::string> cases[] = {
        {"{5C1D3E6F-0A2B-4C3D-8E9F-A0B1C2D3E4F5}", "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5"},
        {" \t5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5\r\n", "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5"},
        {" {5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5} ", "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5"},
        {"{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5", ""},
        {"{{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}}", ""},
        {"5c1d3e6f0a2b4c3d8e9fa0b1c2d3e4f5", ""},
        {"5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4fg", ""},
        {"5c1d3e6f+0a2b-4c3d-8e9f-a0b1c2d3e4f5", ""},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalizeWinreGuid(in), want) << in;
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
