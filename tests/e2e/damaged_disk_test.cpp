// A plan that shrinks and then moves, run on a disk whose table was damaged
// after the client wrote the task: every run must refuse before the first
// write to the disk, say what is wrong, and leave a failed result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <set>

#include "tests/e2e/e2e_fixture.h"
#include "tests/mapped_file.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

// The recipe, the grow task and the duplicate-GUID damages all name partitions by these GUIDs. The
// expected error texts spell the C and D values out again, without braces, so a changed GUID has
// to be changed there too.
constexpr const char* guidEfi = "{e2e00000-0000-4000-8000-0000000000d1}";
constexpr const char* guidC = "{e2e00000-0000-4000-8000-0000000000dc}";
constexpr const char* guidD = "{e2e00000-0000-4000-8000-0000000000dd}";

// 96 MiB of 512-byte sectors: backup header at LBA 196607, backup array at
// 196575..196606, usable 34..196574. Entries: 0 EFI, 1 C, 2 D.
constexpr uint64_t kSector = 512;
// 96 MiB / 512 makes 196608 sectors, numbered 0 to 196607, and the backup header takes the last
// one. Many expected messages contain these LBAs as plain digits, so another disk size in the
// recipe means new constants and new texts.
constexpr uint64_t kBackupLBA = 196607;
// 128 entries of 128 bytes fill 16384 bytes, or 32 sectors, and 196607 - 32 = 196575.
constexpr uint64_t kBackupArrayLBA = 196575;

// The three %s are filled in partition order, which is why the damages can speak of C as entry 1
// and D as entry 2. Adding or reordering partitions shifts those indexes.
const std::string kRecipe = format(R"({
  "machine": { "winpe": true },
  "disks": [ { "size": "96MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-00000000e2d0", "isBoot": true, "isSystem": true,
    "partitions": [
      { "type": "efi", "size": "4MiB", "guid": "%s", "content": "none" },
      { "type": "basic", "size": "16MiB", "guid": "%s",
        "volume": { "letter": "C", "usedBytes": "4MiB", "windows": true } },
      { "type": "basic", "size": "24MiB", "guid": "%s", "volume": { "letter": "D", "usedBytes": "2MiB" } } ] } ] })",
                                   guidEfi, guidC, guidD);

// The disk image mapped shared: a damage edits the few sectors it touches in
// the file itself.
struct Image {
    // A view into the mapping that `file_` owns, valid while this Image lives. Writes through it
    // change the image file directly, without any CRC being brought up to date.
    std::span<std::byte> bytes;

    explicit Image(const std::string& path) : file_(path, MappedFile::Access::ReadWrite) {
        // Set in the body because `bytes` is declared before `file_` and would be initialized
        // before the mapping exists.
        bytes = file_.writable();
    }

    // `subspan` does no range check of its own, so the caller keeps lba + count within the disk.
    // For example, sector(34, 32) covers bytes 17408 to 33791.
    std::span<std::byte> sector(uint64_t lba, uint64_t count = 1) {
        return bytes.subspan(lba * kSector, count * kSector);
    }
    // Needs a header that still parses, since the result is unwrapped unchecked. An edit that
    // makes the header unparsable, such as a header size of 91, must therefore be the last header
    // edit of a damage.
    gpt::Header header(uint64_t lba) { return gpt::parseHeader(sector(lba), lba).value(); }
    // Stores `h` at its LBA with a fresh header CRC.
    void putHeader(uint64_t lba, const gpt::Header& h) {
        // The whole sector is replaced, so the bytes behind the header fields come from the
        // serializer too and not from what was there before.
        const auto s = gpt::serializeHeader(h, kSector);
        std::memcpy(sector(lba).data(), s.data(), kSector);
    }
    // Edits header fields past the CRC check: the header CRC is made good.
    void editHeader(uint64_t lba, const std::function<void(gpt::Header&)>& edit) {
        // `edit` works on a decoded copy. The sector on disk stays as it was until putHeader, so
        // code inside the callback that looks at the image still sees the old header.
        gpt::Header h = header(lba);
        edit(h);
        putHeader(lba, h);
    }
    // `edit` runs twice, once on each copy, and so must give the same outcome both times. The
    // backup is addressed by its fixed LBA and not through the primary's backup field, so the
    // second edit finds it even when the first one changed that field.
    void editBothHeaders(const std::function<void(gpt::Header&)>& edit) {
        editHeader(1, edit);
        editHeader(kBackupLBA, edit);
    }
    // Place and length come from the header itself: for the sound primary that is LBA 2 and 128 x
    // 128 bytes, sectors 2 to 33. A header that names a range outside the image must not be passed
    // through here.
    std::span<std::byte> array(uint64_t headerLBA) {
        const gpt::Header h = header(headerLBA);
        return std::span(bytes).subspan(h.partitionEntryLba * kSector, h.arrayBytes());
    }
    // Edits one copy's entries and makes its array CRC (and header CRC) good.
    void editEntries(uint64_t headerLBA, const std::function<void(std::span<std::byte>)>& edit) {
        // `a` is a view and not a copy, so the CRC is taken over the edited bytes. The order
        // matters: first the entries, then the array CRC, which is a header field, and last the
        // header CRC that covers it, stored by putHeader.
        std::span<std::byte> a = array(headerLBA);
        edit(a);
        editHeader(headerLBA, [&](gpt::Header& h) { gpt::setArrayCrc(h, a); });
    }
    void editBothEntries(const std::function<void(std::span<std::byte>)>& edit) {
        editEntries(1, edit);
        editEntries(kBackupLBA, edit);
    }
    void editEntry(uint64_t headerLBA, uint32_t index, const std::function<void(gpt::Entry&)>& edit) {
        // The entry is decoded, changed and written back in place. The stride of 128 bytes is
        // fixed here, so entry 5 starts at byte 640 of the array; a header with another entry size
        // would need another stride.
        editEntries(headerLBA, [&](std::span<std::byte> a) {
            gpt::Entry e = gpt::parseEntry(gpt::entryBytes(a, 128, index));
            edit(e);
            gpt::serializeEntry(e, gpt::entryBytes(a, 128, index));
        });
    }
    // Changing both copies alike keeps the arrays equal and all CRCs good. The run then has to
    // object to what the entry says, and not to a checksum or to a difference between the copies.
    void editBothEntry(uint32_t index, const std::function<void(gpt::Entry&)>& edit) {
        editEntry(1, index, edit);
        editEntry(kBackupLBA, index, edit);
    }
    // XOR with one set bit changes the byte whatever its value was, which storing a constant would
    // not ensure. No CRC is repaired, so this is the tool for signature and checksum damages.
    void flip(uint64_t offset) { bytes[offset] ^= std::byte{0x10}; }
private:
    // Owns the mapping behind `bytes`; it is released with the Image, so spans taken from it must
    // not outlive it.
    MappedFile file_;
};

// One way to break the disk, with the refusal expected for it. Each is applied to a lab of its
// own, so damages do not add up and their order in the table does not matter.
struct Damage {
    // Names the group that sweep() selects by. A new name needs its own TEST and a place in the
    // set of EveryDamageIsSwept.
    const char* where;
    // Appears in the failure trace and has no influence on the run.
    const char* what;
    // Runs on the image after the task was written and before the program starts.
    std::function<void(Image&)> apply;
    // Every one of these must appear in the result's error.
    std::vector<std::string> says;
};

std::vector<Damage> allDamages() {
    // Most expectations start with this prefix and go on to name the check that must fire, so a
    // refusal for another reason does not pass. The last three entries match just a fragment of
    // the message.
    const std::string check = "disk 0 failed the GPT check: ";
    return {
        // Protective MBR.
        {"mbr",
         "boot signature",
         [](Image& im) { im.bytes[510] = std::byte{0}; },
         {check + "protective MBR: missing MBR boot signature"}},
        {"mbr",
         "partition type",
         [](Image& im) { im.bytes[446 + 4] = std::byte{0x07}; },
         {check + "protective MBR: no protective MBR partition (type 0xEE)"}},

        // Primary header.
        {"primary header",
         "signature",
         [](Image& im) { im.flip(1 * kSector + 2); },
         {check + "read primary GPT header: invalid GPT header signature at LBA 1"}},
        {"primary header",
         "revision",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.revision = 0x00020000; }); },
         {check + "damaged GPT: unsupported GPT header revision 00020000 at LBA 1"}},
        {"primary header",
         "header size too small",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.headerSize = 91; }); },
         {check + "read primary GPT header: invalid GPT header size 91 at LBA 1"}},
        {"primary header",
         "header size past the sector",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.headerSize = 513; }); },
         {check + "read primary GPT header: invalid GPT header size 513 at LBA 1"}},
        {"primary header",
         "header CRC",
         [](Image& im) { im.flip(1 * kSector + 16); },
         {check + "read primary GPT header: invalid GPT header CRC at LBA 1"}},
        {"primary header",
         "array CRC",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.partitionEntryArrayCrc ^= 1; }); },
         {check + "read primary GPT array: invalid GPT partition array CRC"}},
        {"primary header LBAs",
         "current LBA",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.currentLba = 2; }); },
         {check + "read primary GPT header: GPT header current LBA = 2, want 1"}},
        {"primary header LBAs",
         "backup LBA names the primary",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.backupLba = 1; }); },
         {check + "damaged GPT: backup GPT header LBA 1 is not after the last usable LBA 196574"}},
        {"primary header LBAs",
         "backup LBA names a data sector",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.backupLba = 5000; }); },
         {check + "read backup GPT header: invalid GPT header signature at LBA 5000"}},
        {"primary header LBAs",
         "backup LBA past the disk",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.backupLba = 1ull << 40; }); },
         {check + "read backup GPT header: "}},
        {"both headers",
         "first usable LBA on the primary header",
         [](Image& im) { im.editBothHeaders([](gpt::Header& h) { h.firstUsableLba = 1; }); },
         {check + "damaged GPT: GPT first usable LBA 1 is not after the primary header at LBA 1"}},
        {"both headers",
         "last usable LBA on the backup header",
         [](Image& im) { im.editBothHeaders([](gpt::Header& h) { h.lastUsableLba = kBackupLBA; }); },
         {check + "damaged GPT: backup GPT header LBA 196607 is not after the last usable LBA 196607"}},
        {"both headers",
         "usable area inverted",
         [](Image& im) { im.editBothHeaders([](gpt::Header& h) { h.lastUsableLba = 20; }); },
         {check + "damaged GPT: GPT usable area [34,20] is empty"}},
        {"both headers",
         "entry count too large",
         // The primary's CRC is made good over the 2 MiB it names, so the
         // lab still shows the disk's volumes from it.
         [](Image& im) {
             // 16384 entries x 128 bytes = 2097152 bytes, twice the 1048576 the message gives as
             // the limit. That is 4096 sectors, so the CRC in the next step runs over LBA 2 to
             // 4097. That step reads the primary header back, so it has to follow this one.
             im.editBothHeaders([](gpt::Header& h) { h.numberOfEntries = 16384; });
             im.editHeader(1, [&](gpt::Header& h) { gpt::setArrayCrc(h, im.sector(2, 4096)); });
         },
         {check + "read primary GPT array: GPT partition array of 2097152 bytes is larger than the supported "
                  "1048576 bytes"}},
        // A copy the lab cannot read at all hides the disk's volumes (and
        // with them the result file's folder), so these damage one copy and
        // leave the other for the lab to show the disk from.
        {"array size",
         "primary entry count x size above 512 MiB",
         [](Image& im) {
             // 8388608 entries x 4096 bytes = 34359738368 bytes, or 32 GiB. The product is 2^35,
             // which would wrap to 0 in 32 bits, so the number in the expected message also shows
             // that the size is computed in 64 bits.
             im.editHeader(1, [](gpt::Header& h) {
                 h.numberOfEntries = 0x00800000;
                 h.sizeOfPartitionEntry = 0x1000;
             });
         },
         {check + "read primary GPT array: invalid GPT partition array size 34359738368"}},
        {"array size",
         "primary entry count zero",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.numberOfEntries = 0; }); },
         {check + "read primary GPT array: invalid GPT partition array size 0"}},
        {"array size",
         "primary entry size too small",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.sizeOfPartitionEntry = 64; }); },
         {check + "read primary GPT header: unsupported GPT partition entry size 64"}},
        {"array size",
         "backup entry count zero",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.numberOfEntries = 0; }); },
         {check + "read backup GPT array: invalid GPT partition array size 0"}},
        {"array size",
         "backup entry size too small",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.sizeOfPartitionEntry = 64; }); },
         {check + "read backup GPT header: unsupported GPT partition entry size 64"}},

        // Where the arrays lie.
        {"primary array",
         "inside the usable area",
         [](Image& im) {
             // The array is copied to its new place first, so the CRC in the header still matches
             // there and the location is the one thing wrong. The next case needs no copy, because
             // the backup array already holds the same bytes.
             std::memcpy(im.sector(34, 32).data(), im.sector(2, 32).data(), 32 * kSector);
             im.editHeader(1, [](gpt::Header& h) { h.partitionEntryLba = 34; });
         },
         {check + "damaged GPT: primary GPT entry array [34,65] overlaps the usable area [34,196574]"}},
        {"primary array",
         "on the backup array",
         [](Image& im) { im.editHeader(1, [](gpt::Header& h) { h.partitionEntryLba = kBackupArrayLBA; }); },
         {check + "damaged GPT: primary GPT entry array [196575,196606] overlaps the backup array "
                  "[196575,196606]"}},
        {"backup array",
         "on the primary array",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.partitionEntryLba = 2; }); },
         {check + "damaged GPT: primary GPT entry array [2,33] overlaps the backup array [2,33]"}},

        // Backup header.
        {"backup header",
         "signature",
         [](Image& im) { im.flip(kBackupLBA * kSector + 3); },
         {check + "read backup GPT header: invalid GPT header signature at LBA 196607"}},
        {"backup header",
         "revision",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.revision = 0x00010001; }); },
         {check + "damaged GPT: unsupported GPT header revision 00010001 at LBA 196607"}},
        {"backup header",
         "header CRC",
         [](Image& im) { im.flip(kBackupLBA * kSector + 17); },
         {check + "read backup GPT header: invalid GPT header CRC at LBA 196607"}},
        {"backup header",
         "array CRC",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.partitionEntryArrayCrc ^= 1; }); },
         {check + "read backup GPT array: invalid GPT partition array CRC"}},
        {"backup header",
         "alternate LBA",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.backupLba = 7; }); },
         {check + "damaged GPT: GPT headers do not name each other"}},
        {"backup header",
         "usable area",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.firstUsableLba = 2048; }); },
         {check + "damaged GPT: usable range differs: primary [34,196574], backup [2048,196574]"}},
        {"backup header",
         "entry count",
         [](Image& im) {
             // The CRC is redone over the shorter array of 64 x 128 = 8192 bytes, which leaves the
             // entry count as the difference from the primary. The range is given by hand because
             // array() would read the header still on disk, with its 128 entries.
             im.editHeader(kBackupLBA, [&](gpt::Header& h) {
                 h.numberOfEntries = 64;
                 gpt::setArrayCrc(h, im.bytes.subspan(kBackupArrayLBA * kSector, 64 * 128));
             });
         },
         {check + "damaged GPT: entry layout differs: primary 128 x 128, backup 64 x 128"}},
        {"backup header",
         "disk GUID",
         [](Image& im) { im.editHeader(kBackupLBA, [](gpt::Header& h) { h.diskGuid[15] ^= std::byte{1}; }); },
         {check + "damaged GPT: disk GUID differs"}},

        // Entry arrays.
        {"primary array",
         "entry bytes",
         [](Image& im) { im.flip(2 * kSector + 2 * 128 + 60); },
         {check + "read primary GPT array: invalid GPT partition array CRC"}},
        {"backup array",
         "entry bytes",
         [](Image& im) { im.flip(kBackupArrayLBA * kSector + 1 * 128 + 40); },
         {check + "read backup GPT array: invalid GPT partition array CRC"}},
        {"backup array",
         "an entry differs from the primary",
         [](Image& im) { im.editEntry(kBackupLBA, 2, [](gpt::Entry& e) { e.name = "renamed"; }); },
         {check + "damaged GPT: entry arrays differ at entry 2"}},
        {"both arrays",
         "unused entry claims the moving partition's GUID",
         [](Image& im) {
             // Entry 5 is free, as the recipe fills 0 to 2, and a nonzero type GUID is what marks
             // a GPT entry as used. The partitions take 44 MiB, about 90000 sectors, so LBA 180000
             // to 181000 touches none of them and the shared GUID is the sole conflict.
             im.editBothEntry(5, [](gpt::Entry& e) {
                 e.type = gpt::parseGuid(gpt::kTypeBasicData).value();
                 e.unique = gpt::parseGuid(guidD).value();
                 e.firstLba = 180000;
                 e.lastLba = 181000;
             });
         },
         {check + "damaged GPT: GPT partition entries 2 and 5 share the unique GUID e2e00000-0000-4000-8000-"
                  "0000000000dd"}},
        // The Windows partition seen through two entries is still one
        // place for the result file, which carries the refusal.
        {"both arrays",
         "unused entry claims the Windows partition's GUID",
         [](Image& im) {
             // Takes the same free range as the case before, so again nothing overlaps and the
             // clash is between entries 1 and 5.
             im.editBothEntry(5, [](gpt::Entry& e) {
                 e.type = gpt::parseGuid(gpt::kTypeBasicData).value();
                 e.unique = gpt::parseGuid(guidC).value();
                 e.firstLba = 180000;
                 e.lastLba = 181000;
             });
         },
         {check + "damaged GPT: GPT partition entries 1 and 5 share the unique GUID e2e00000-0000-4000-8000-"
                  "0000000000dc"}},
        {"both arrays",
         "unused entry crosses the moving partition",
         [](Image& im) {
             // EFI and C take 20 MiB, or 40960 sectors, and D the 49152 after them, so LBA 50000
             // to 50100 falls inside D. The GUID is a new one, which keeps the duplicate check out
             // of this case.
             im.editBothEntry(6, [](gpt::Entry& e) {
                 e.type = gpt::parseGuid(gpt::kTypeRecovery).value();
                 e.unique = gpt::parseGuid("e2e00000-0000-4000-8000-0000000000e6").value();
                 e.firstLba = 50000;
                 e.lastLba = 50100;
             });
         },
         {"overlap"}},
        {"both arrays",
         "entry past the usable area",
         [](Image& im) {
             // Starts inside the usable area and ends 26 sectors past its last LBA, 196574, so a
             // check of the first LBA alone would let it through.
             im.editBothEntry(6, [](gpt::Entry& e) {
                 e.type = gpt::parseGuid(gpt::kTypeRecovery).value();
                 e.unique = gpt::parseGuid("e2e00000-0000-4000-8000-0000000000e7").value();
                 e.firstLba = 196000;
                 e.lastLba = 196600;
             });
         },
         {"outside the usable area"}},
        {"both arrays",
         "entry with an inverted range",
         [](Image& im) {
             // The start lies 1000 sectors after the end. Both LBAs are inside the usable area, so
             // a bounds check on each passes, and a size taken as last - first + 1 in unsigned
             // arithmetic would wrap to a huge number.
             im.editBothEntry(6, [](gpt::Entry& e) {
                 e.type = gpt::parseGuid(gpt::kTypeRecovery).value();
                 e.unique = gpt::parseGuid("e2e00000-0000-4000-8000-0000000000e8").value();
                 e.firstLba = 190000;
                 e.lastLba = 189000;
             });
         },
         {"inverted range [190000,189000]"}},
    };
}

// Runs every damage at `where` and counts the refusals.
void sweep(std::string_view where) {
    // An ASSERT below leaves this function at once, so later damages of the group are not tried
    // and the totals are not printed; the test has failed by then anyway.
    size_t tried = 0, refused = 0;
    for (const Damage& damage : allDamages()) {
        if (damage.where != where) continue;
        SCOPED_TRACE(std::string(damage.where) + ": " + damage.what);
        ++tried;
        // A new lab for each damage, so neither the previous edit nor the previous run's events
        // and result can be counted here.
        E2ELab lab(kRecipe);
        ASSERT_TRUE(lab.ok());
        // The task is written from the sound layout, as the client saw it.
        const std::string task = lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB);
        // Disk 0 is the only disk in the recipe.
        const std::string imagePath = *lab.machine().diskImagePath(0);
        std::string before;
        {
            // The inner scope ends the writable mapping before the program opens the image.
            Image image(imagePath);
            // The LBA constants, and with them the unchecked spans of Image, hold only for this
            // size, so a mismatch stops before any edit.
            ASSERT_EQ(image.bytes.size(), 96 * MiB) << imagePath;
            damage.apply(image);
            // Taken after the damage, because the run must leave the damaged disk exactly as it
            // found it, without repairing it either.
            before.assign(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
        }

        const RunOutcome run = lab.run(task);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // The event count and the byte comparison complement each other: the count notices a write
        // that puts back the same bytes, the comparison a change that was not logged.
        const size_t writes = lab.countEvents("disk.write");
        EXPECT_EQ(writes, 0u);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two 96
        // MiB strings.
        EXPECT_TRUE(MappedFile(imagePath).bytes() == before) << "the disk changed";
        auto result = lab.result();
        ASSERT_TRUE(result) << run.output;
        EXPECT_EQ(result->Status, "failed");
        for (const std::string& text : damage.says)
            EXPECT_NE(result->Error.find(text), std::string::npos) << result->Error;
        // Changed bytes or a wrong error text are not part of this count; they fail the test
        // through their own EXPECTs above.
        if (run.exitCode == 1 && writes == 0 && result->Status == "failed") ++refused;
    }
    std::cout << where << ": damaged layouts tried " << tried << ", refused before any write " << refused << "\n";
    // Without this, a group name that matches no damage would pass with 0 refused of 0 tried.
    EXPECT_GT(tried, 0u);
    EXPECT_EQ(refused, tried);
}

// One test per group, so a failure points to the damaged structure. The string must equal a
// `where` in the table; the comparison is by content.
TEST(DamagedDisk, ProtectiveMbr) { sweep("mbr"); }
TEST(DamagedDisk, PrimaryHeader) { sweep("primary header"); }
TEST(DamagedDisk, PrimaryHeaderLBAs) { sweep("primary header LBAs"); }
TEST(DamagedDisk, BothHeaders) { sweep("both headers"); }
TEST(DamagedDisk, BackupHeader) { sweep("backup header"); }
TEST(DamagedDisk, ArraySize) { sweep("array size"); }
TEST(DamagedDisk, PrimaryArray) { sweep("primary array"); }
TEST(DamagedDisk, BackupArray) { sweep("backup array"); }
TEST(DamagedDisk, BothArrays) { sweep("both arrays"); }

// Every damage above belongs to one of the sweeps.
TEST(DamagedDisk, EveryDamageIsSwept) {
    // Kept by hand in step with the TESTs above: a name listed here without a sweep of its own
    // would hide damages that are not run.
    const std::set<std::string_view> swept = {"mbr",           "primary header", "primary header LBAs",
                                              "both headers",  "backup header",  "array size",
                                              "primary array", "backup array",   "both arrays"};
    for (const Damage& d : allDamages()) EXPECT_TRUE(swept.count(d.where)) << d.where;
}

// The same plan on the sound disk goes through, so the refusals above come
// from the damage and not from the plan.
TEST(DamagedDisk, SoundDiskRuns) {
    E2ELab lab(kRecipe);
    ASSERT_TRUE(lab.ok());
    // The same recipe and the same task arguments as in sweep(); if one changes there, it has to
    // change here for the comparison to hold.
    const RunOutcome run = lab.run(lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto result = lab.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Status, "succeeded") << result->Error;
    // Also shows that a run that writes does log events under this name, which gives the zero
    // count in sweep() its meaning.
    EXPECT_GT(lab.countEvents("disk.write"), 0u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
