// The whole-table checks of the GPT codec: used entries that cannot all be
// true at once, and copies that lie where they would be overwritten.
#include <gtest/gtest.h>

#include <vector>

#include "internal/base/gpt_codec.h"

namespace orlix::gpt {
namespace {
namespace ORLIX_UNITY_ID {

// One test partition; both ends are inclusive, as in a GPT entry.
struct Range {
    uint64_t first, last;
    int guid;  // last byte of the unique GUID
};

// 128 entries of 128 bytes, usable area [34, 1000].
Header tableHeader() {
    // With these limits sector 1000 may still be used, while 33 and 1001 are the nearest sectors
    // outside.
    Header h;
    h.firstUsableLba = 34;
    h.lastUsableLba = 1000;
    h.numberOfEntries = 128;
    h.sizeOfPartitionEntry = 128;
    return h;
}

// Builds the raw entry array. The position in the list becomes the entry index, which is the
// number the expected messages quote.
std::vector<std::byte> arrayOf(const std::vector<Range>& ranges) {
    // Starts as zeros, and an all-zero type GUID marks a GPT entry as unused, so slots without a
    // range need no writing.
    std::vector<std::byte> array(128 * 128);
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].guid == 0) continue;  // left unused
        Entry e;
        // Any type other than the zero one makes the entry count as used.
        e.type = parseGuid(kTypeBasicData).value();
        // Byte 15 is printed last, so 7 gives the GUID ending in 0007 that the duplicate case
        // expects.
        e.unique[15] = static_cast<std::byte>(ranges[i].guid);
        e.firstLba = ranges[i].first;
        e.lastLba = ranges[i].last;
        serializeEntry(e, entryBytes(std::span<std::byte>(array), 128, static_cast<uint32_t>(i)));
    }
    return array;
}

TEST(GptTableChecks, UsedEntries) {
    // The entries need not be in disk order, and messages name the lower index first: in the
    // nested case entry 0 is named first though entry 1 starts earlier. In the case after it,
    // entries 0 and 1 are sound together, so comparing neighbours in the array would miss the
    // clash with entry 2. The entries sharing a GUID do not overlap, which leaves the GUID as the
    // sole fault.
    const struct {
        const char* name;
        std::vector<Range> ranges;
        const char* error;  // empty: sound
    } cases[] = {
        {"sound, out of order, with a gap", {{500, 600, 1}, {0, 0, 0}, {34, 99, 2}, {601, 1000, 3}}, ""},
        {"touching by one sector",
         {{34, 100, 1}, {100, 200, 2}},
         "GPT partition entries 0 [34,100] and 1 [100,200] overlap"},
        {"one inside another, listed first",
         {{300, 310, 1}, {200, 900, 2}},
         "GPT partition entries 0 [300,310] and 1 [200,900] overlap"},
        {"crossing a later entry past a sound one",
         {{34, 900, 1}, {901, 950, 2}, {40, 50, 3}},
         "GPT partition entries 0 [34,900] and 2 [40,50] overlap"},
        {"before the usable area", {{33, 40, 1}}, "GPT partition entry 0 [33,40] is outside the usable area [34,1000]"},
        {"after the usable area",
         {{900, 1001, 1}},
         "GPT partition entry 0 [900,1001] is outside the usable area [34,1000]"},
        {"inverted", {{0, 0, 0}, {60, 50, 1}}, "GPT partition entry 1 has an inverted range [60,50]"},
        {"duplicate unique GUID",
         {{34, 40, 7}, {50, 60, 1}, {70, 80, 7}},
         "GPT partition entries 0 and 2 share the unique GUID 00000000-0000-0000-0000-000000000007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status st = checkEntries(tableHeader(), arrayOf(c.ranges));
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(st) << st.error().text();
        } else {
            // Stops the case here on an unexpected success, since there would be no error to read
            // below.
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.error);
        }
    }
}

// Takes a sound pair of headers and breaks it one way at a time. An array of 128 entries of 128
// bytes fills 32 sectors of 512 bytes, so one starting at LBA n ends at n + 31, and 34 to 2014 is
// left usable.
TEST(GptTableChecks, CopyPlacement) {
    // 2048 sectors: primary array [2,33], backup array [2015,2046], backup header 2047.
    const Fresh sound = freshTable(2048, 512, Guid{}).value();
    // The unedited pair must pass, or the failures below would prove nothing about the edits.
    EXPECT_TRUE(checkCopyPlacement(sound.primary, sound.backup, 512));
    // Some edits change both headers: in the first case they still name each other, so the
    // position of the backup is what gets refused. Starting at 2016 an array ends on 2047, the
    // backup header; starting at 3 it ends on 34, the first usable sector. In the last case adding
    // 31 would wrap past the 64-bit limit and give a small, harmless-looking end.
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*edit)(Header& primary, Header& backup);
        const char* error;
    } cases[] = {
        {"primary names itself", [](Header& p, Header& b) { p.backupLba = b.currentLba = b.backupLba = 1; },
         "backup GPT header LBA 1 is not after the last usable LBA 2014"},
        {"backup names another primary", [](Header&, Header& b) { b.backupLba = 3; },
         "GPT headers do not name each other: primary at LBA 1 names LBA 2047, backup at LBA 2047 names LBA 3"},
        {"revision", [](Header&, Header& b) { b.revision = 0x00010001; },
         "unsupported GPT header revision 00010001 at LBA 2047"},
        {"empty usable area", [](Header& p, Header&) { p.lastUsableLba = 33; }, "GPT usable area [34,33] is empty"},
        {"array on the MBR", [](Header& p, Header&) { p.partitionEntryLba = 0; },
         "primary GPT entry array [0,31] overlaps the protective MBR"},
        {"array on the primary header", [](Header&, Header& b) { b.partitionEntryLba = 1; },
         "backup GPT entry array [1,32] overlaps the primary GPT header at LBA 1"},
        {"array on the backup header", [](Header&, Header& b) { b.partitionEntryLba = 2016; },
         "backup GPT entry array [2016,2047] overlaps the backup GPT header at LBA 2047"},
        {"array one sector into the usable area", [](Header& p, Header&) { p.partitionEntryLba = 3; },
         "primary GPT entry array [3,34] overlaps the usable area [34,2014]"},
        {"arrays crossing", [](Header& p, Header& b) { p.partitionEntryLba = b.partitionEntryLba = 2015; },
         "primary GPT entry array [2015,2046] overlaps the backup array [2015,2046]"},
        {"array past the last LBA", [](Header& p, Header&) { p.partitionEntryLba = UINT64_MAX - 5; },
         "primary GPT entry array at LBA 18446744073709551610 runs past the last LBA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, so that no edit carries over into the next.
        Header p = sound.primary, b = sound.backup;
        c.edit(p, b);
        const Status st = checkCopyPlacement(p, b, 512);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
    }
}

TEST(GptTableChecks, SupportedArraySize) {
    Header h;
    h.sizeOfPartitionEntry = 128;
    // 8192 * 128 is exactly 1048576 bytes, the largest size accepted; one more entry adds 128
    // bytes and is refused.
    h.numberOfEntries = 8192;
    EXPECT_TRUE(checkSupportedArraySize(h));
    h.numberOfEntries = 8193;
    ASSERT_FALSE(checkSupportedArraySize(h));
    EXPECT_EQ(checkSupportedArraySize(h).error().text(),
              "GPT partition array of 1048704 bytes is larger than the supported 1048576 bytes");
    // No entries gives a size of 0, which has its own message instead of passing as small enough.
    h.numberOfEntries = 0;
    EXPECT_EQ(checkSupportedArraySize(h).error().text(), "invalid GPT partition array size 0");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::gpt
