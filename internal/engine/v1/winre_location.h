// Where an installed Windows looks for its recovery environment, and the
// rewrite that keeps it pointing at a partition that moved.
//
// Windows\System32\Recovery\ReAgent.xml names the partition that holds WinRE
// (and its recovery image) by two attributes of an element: `offset`, the
// partition's start in bytes, and `guid`, the GPT GUID of its disk:
//
//   <WinreLocation path="\Recovery\WindowsRE" id="0" offset="1281359872"
//                  guid="{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}"></WinreLocation>
//
// Once the partition has moved, an element naming its old start names
// nothing and WinRE no longer boots. The rewrite changes only the digits of
// those offsets: every other byte (byte order mark, encoding, line ends,
// quotes, attribute order, spacing, comments) stays as it was, so the file
// reads the same to everything but the changed attributes.
//
// Pure: no I/O. Any input, however broken, gives an answer and never more
// work than a few passes over it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::engine {

inline constexpr std::string_view winreConfigPath = "Windows\\System32\\Recovery\\ReAgent.xml";

// Larger files are refused unread: ReAgent.xml is a few hundred bytes.
inline constexpr size_t winreConfigMaxBytes = 1024 * 1024;

enum class WinreRewriteStatus {
    Rewritten,  // `bytes` holds the new file
    NotNamed,   // a sound file in which no element names the old place: nothing to do
    Refused,    // empty, too large, not decodable, or not well-formed XML: left alone
};

struct WinreLocationRewrite {
    WinreRewriteStatus status = WinreRewriteStatus::Refused;
    std::string bytes;                  // Rewritten only
    std::vector<std::string> elements;  // the changed elements' names, one per element, in file order
    // NotNamed and Refused: what the file is, as a phrase that follows its
    // name ("is empty", "names no partition at offset 1048576 on disk {…}").
    std::string why;
};

// Rewrites, in `file`, the `offset` attribute of every element whose offset
// is `oldOffset` (decimal digits, surrounding blanks allowed) and whose `guid`
// is `diskGuid` (blanks, braces and letter case do not count) to `newOffset`.
// Attribute names match exactly, as XML's do. The text may be UTF-8, with or
// without a byte order mark, or UTF-16 (LE or BE) with one; text inside
// comments, processing instructions, CDATA and element content is never
// touched. A `diskGuid` that is no GUID, or equal offsets, give NotNamed;
// so does a file that already names `newOffset` instead (its `why` says so),
// which is what a second rewrite finds.
WinreLocationRewrite rewriteWinreLocation(std::string_view file, std::string_view diskGuid, uint64_t oldOffset,
                                          uint64_t newOffset);

// The lower-case, unbraced form of a GUID text, or "" when it is none.
std::string normalizeWinreGuid(std::string_view text);

}  // namespace orlix::engine
