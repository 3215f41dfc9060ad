// RAW volumes: a volume's files are reachable only while its file system is
// whole at its GPT place. A raw disk write into its range makes it RAW until
// its entry has another range; so does a first sector that no longer holds
// its file system. Every file call then fails with error 1005 and is logged.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/partition_methods.h"
#include "internal/platform/lab/storage_view.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::CreateMode;
using platform::DeviceAccess;
using Json = nlohmann::json;
namespace attr = platform::attr;

constexpr uint64_t MiB = 1024 * 1024;
constexpr std::string_view kUnrecognized =
    ": The volume does not contain a recognized file system. Please make sure that all required file system "
    "drivers are loaded and that the volume is not corrupted. (1005)";

// S: FAT at 1 MiB, C: pattern at 9 MiB, free space at 17 MiB, N: NTFS at
// 21 MiB, E: without a file system at 29 MiB.
constexpr const char* kRecipe = R"({ "disks": [ { "size": "40MiB", "partitions": [
  { "type": "efi", "size": "8MiB", "guid": "{5a000000-0000-4000-8000-000000000005}", "content": "fat",
    "volume": { "letter": "S", "fileSystem": "FAT32", "label": "SYSTEM",
                "files": [ { "path": "EFI\\Boot\\bootx64.efi", "text": "boot" } ] } },
  { "type": "basic", "size": "8MiB", "guid": "{5a000000-0000-4000-8000-00000000000c}",
    "volume": { "letter": "C", "usedBytes": "1MiB",
                "files": [ { "path": "Users\\Public\\notes.txt", "text": "hello" } ] } },
  { "type": "basic", "gapBefore": "4MiB", "size": "8MiB", "guid": "{5a000000-0000-4000-8000-00000000000d}",
    "content": "ntfs", "volume": { "letter": "N", "label": "Data",
                                   "files": [ { "path": "docs\\readme.txt", "text": "ntfs volume" } ] } },
  { "type": "basic", "size": "4MiB", "guid": "{5a000000-0000-4000-8000-00000000000e}", "content": "none",
    "volume": { "letter": "E", "usedBytes": "1MiB", "files": [ { "path": "plain.txt", "text": "no file system" } ] } }
] } ] })";

// Fits any result type that tests true on success and has error().text(). A success becomes the
// text "(succeeded)", so a call that ought to fail but works shows as a plain text mismatch, and
// error() is not touched on a success.
template <class R>
std::string errorOf(const R& r) {
    return r ? std::string("(succeeded)") : r.error().text();
}

// SetUp builds the lab, and the helpers then work on two levels. rawWrite() goes through the
// device interface, so the lab records the write; writeHost() and rewriteEntry() change the image
// file behind its back, so no record is made. usable() and lastEvent() read the outcome through
// the file system and the event log. Picking the wrong level changes what a test proves, since a
// volume can be RAW by record or by the bytes in its first sector.
class RawVolumes : public LabTest {
protected:
    void SetUp() override { makeLab(kRecipe); }
    platform::FileSystem& fs() { return platform::platform().files(); }

    struct Volume {
        std::string guid, partitionGuid;
        uint64_t offset = 0, size = 0;
        Json entry;  // the volume's lab.json entry
    };
    // Takes a snapshot: the ids and the entry come from lab.json, the range from the partition
    // table in the image. Call it again after a change, as the members do not follow later writes.
    // The letter must belong to a volume of the recipe, because value() throws on the null entry
    // that is left otherwise.
    Volume volume(char letter) {
        Volume v;
        Json lab = Json::parse(readFileBytes(dir() + "/lab.json"));
        for (const Json& e : lab["volumes"])
            if (e["driveLetter"] == std::string(1, letter)) v.entry = e;
        v.guid = normalizeGuid(v.entry.value("guid", ""));
        v.partitionGuid = normalizeGuid(v.entry.value("partitionGuid", ""));
        auto config = loadLabConfig(dir());
        auto loc = findPartition(dir(), *config, v.partitionGuid);
        // Tests both the lookup and what it found. EXPECT is used since ASSERT macros need a void
        // function; on failure offset and size stay 0.
        EXPECT_TRUE(loc && *loc) << letter;
        if (loc && *loc) {
            v.offset = (*loc)->partition().offset;
            v.size = (*loc)->partition().size;
        }
        return v;
    }

    // A raw write through \\.\PhysicalDrive0, with `letter`'s volume locked
    // for it as Windows demands (none for free space).
    void rawWrite(uint64_t offset, char letter = 0) {
        std::unique_ptr<platform::VolumeDevice> lock;
        // Letter 0 stands for free space, where there is no volume to lock.
        if (letter) {
            auto v = platform::platform().devices().openVolume(std::string("\\\\.\\") + letter + ":");
            ASSERT_TRUE(v) << v.error().text();
            ASSERT_TRUE((*v)->lock());
            // Moved to the outer pointer so that the locked device lives until the write is done;
            // v itself ends with this block.
            lock = std::move(*v);
        }
        auto d = platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", DeviceAccess::ReadWrite);
        ASSERT_TRUE(d) << d.error().text();
        // 4096 bytes are whole sectors with 512-byte and with 4096-byte sectors alike, provided
        // the offset is a multiple of 4096, as it is for the callers here.
        std::vector<std::byte> data(4096, std::byte{0x5a});
        auto written = (*d)->writeAt(data, offset);
        ASSERT_TRUE(written) << written.error().text();
    }

    // Rewrites the partition's entry in both GPT copies, as a move's commit
    // does, with the lab's own GPT helper.
    void rewriteEntry(const std::string& partitionGuid, uint64_t offset, uint64_t size) {
        auto config = loadLabConfig(dir());
        ASSERT_TRUE(config);
        auto loc = findPartition(dir(), *config, partitionGuid);
        ASSERT_TRUE(loc && *loc);
        const DiskView& d = (*loc)->disk;
        const PartitionView& p = (*loc)->partition();
        // A copy of the whole array, so the other partitions' entries go back unchanged.
        std::vector<std::byte> array = d.table()->array;
        // Starts from the present entry, so everything but the two LBAs is kept.
        gpt::Entry e = p.entry;
        // The last LBA is inclusive, hence the minus 1. With 512-byte sectors, 9 MiB and a size of
        // 8 MiB give first 18432 and last 18432 + 16384 - 1 = 34815.
        e.firstLba = offset / d.sectorSize;
        e.lastLba = e.firstLba + size / d.sectorSize - 1;
        gpt::serializeEntry(e, gpt::entryBytes(std::span<std::byte>(array), d.table()->header->sizeOfPartitionEntry,
                                               p.entryIndex));
        // Opened as a host file and not as \\.\PhysicalDrive0, so the table changes without a raw
        // write being noted. The local name hides the member function, hence this->image().
        auto image = HostFile::open(this->image(), HostOpen::ReadWrite);
        ASSERT_TRUE(image);
        ASSERT_TRUE(writeBothCopies(*image, d, array));
    }

    // Patches the image in place. Opening with in and out together keeps the rest of the file,
    // where out alone would cut it to nothing; the image must exist already. No volume is locked
    // and no raw write is recorded.
    void writeHost(uint64_t offset, std::string_view bytes) {
        std::fstream f(image(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Probes by listing the root folder. On a RAW volume the probe is itself a failing file call
    // and so adds a file.raw event to the log.
    bool usable(char letter) {
        auto list = fs().listDirectory(std::string(1, letter) + ":\\");
        return bool(list);
    }

    // Gives the newest event only, so read it right after the call it belongs to. With an empty
    // log the result is null.
    Json lastEvent() {
        auto events = machine().events();
        return events.empty() ? Json() : Json::parse(events.back());
    }
};

// Handles and the link are made while C: is still whole, then one raw write turns it RAW, and each
// kind of file call is checked for both its error text and its event. Preparing anything on C:
// after the write would fail.
TEST_F(RawVolumes, ARawWriteMakesEveryFileCallFail) {
    const Volume c = volume('C');
    const std::string notes = "C:\\Users\\Public\\notes.txt";
    auto open = fs().create("C:\\open.txt", CreateMode::Exclusive);
    ASSERT_TRUE(open) << open.error().text();
    // A view of the characters, not a copy; the string literals passed in outlive the calls.
    auto bytes = [](std::string_view t) { return std::as_bytes(std::span(t)); };
    ASSERT_TRUE((*open)->write(bytes("before")));
    auto reading = fs().openRead(notes);
    ASSERT_TRUE(reading);
    // The link lies on E:, which stays whole, so following it later fails only because of where it
    // leads.
    ASSERT_TRUE(fs().createSymlink("E:\\to-c", "C:\\Users", true));

    // Past the volume's first sector: its start still holds the header, so
    // the write alone makes it RAW.
    rawWrite(c.offset + 1 * MiB, 'C');
    // The record holds the volume's whole range, 9 MiB and 8 MiB, and not the 4096 bytes written
    // at 10 MiB. The next test depends on this, as the state ends once the entry has another
    // range.
    ASSERT_EQ(volume('C').entry["rawWrite"], (Json{{"offset", c.offset}, {"size", c.size}}));

    const platform::FileTime when = std::chrono::system_clock::from_time_t(1600000000);
    // op is the name in the event, call the API name that starts the error text, and path the one
    // expected in both.
    struct Case {
        std::string op, call, path;
        std::function<std::string()> run;
    };
    // Since every call must fail without effect, the cases do not disturb each other. A rename is
    // reported with whichever of its two paths lies on the RAW volume: the source when moving out
    // to E:, the target when moving in. createDirectories names the full path asked for, not its
    // first missing parent.
    const Case cases[] = {
        {"stat", "GetFileAttributesEx", notes, [&] { return errorOf(fs().stat(notes)); }},
        {"stat", "GetFileAttributesEx", notes, [&] { return errorOf(fs().lstat(notes)); }},
        {"list", "FindFirstFile", "C:\\Users", [&] { return errorOf(fs().listDirectory("C:\\Users")); }},
        {"read", "CreateFile", notes, [&] { return errorOf(fs().readFile(notes)); }},
        {"open", "CreateFile", notes, [&] { return errorOf(fs().openRead(notes)); }},
        {"create", "CreateFile", "C:\\Orlix\\x.tmp",
         [&] { return errorOf(fs().create("C:\\Orlix\\x.tmp", CreateMode::Truncate)); }},
        {"create", "CreateDirectory", "C:\\new", [&] { return errorOf(fs().createDirectory("C:\\new")); }},
        {"create", "CreateDirectory", "C:\\a\\b", [&] { return errorOf(fs().createDirectories("C:\\a\\b")); }},
        {"remove", "DeleteFile", notes, [&] { return errorOf(fs().remove(notes)); }},
        {"rename", "MoveFileEx", notes, [&] { return errorOf(fs().renameReplace(notes, "E:\\moved.txt")); }},
        {"rename", "MoveFileEx", "C:\\in.txt",
         [&] { return errorOf(fs().renameReplace("E:\\plain.txt", "C:\\in.txt")); }},
        {"attributes", "SetFileAttributes", notes, [&] { return errorOf(fs().setAttributes(notes, attr::Hidden)); }},
        {"times", "SetFileTime", notes, [&] { return errorOf(fs().setTimes(notes, when, when)); }},
        {"link", "CreateSymbolicLink", "C:\\link",
         [&] { return errorOf(fs().createSymlink("C:\\link", "E:\\", true)); }},
        {"link", "readlink", "C:\\Users", [&] { return errorOf(fs().readSymlink("C:\\Users")); }},
        {"freeSpace", "GetDiskFreeSpaceEx", "C:\\", [&] { return errorOf(fs().freeSpace("C:\\")); }},
        {"flushVolume", "FlushFileBuffers", "C:\\", [&] { return errorOf(fs().flushVolume("C:\\")); }},
        // Every way of naming the volume, and a link from elsewhere into it.
        {"list", "FindFirstFile", "\\\\?\\Volume{" + c.guid + "}\\Users",
         [&] { return errorOf(fs().listDirectory("\\\\?\\Volume{" + c.guid + "}\\Users")); }},
        {"read", "CreateFile", "E:\\to-c\\Public\\notes.txt",
         [&] { return errorOf(fs().readFile("E:\\to-c\\Public\\notes.txt")); }},
        // Handles opened before the volume turned RAW.
        {"write", "WriteFile", "C:\\open.txt", [&] { return errorOf((*open)->write(bytes("after"))); }},
        {"flush", "FlushFileBuffers", "C:\\open.txt", [&] { return errorOf((*open)->flush()); }},
        {"read", "ReadFile", notes,
         [&] {
             std::vector<std::byte> buf(16);
             return errorOf((*reading)->read(buf));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.op + " " + k.path);
        // For readFile the expected text is "CreateFile C:\Users\Public\notes.txt" followed by
        // kUnrecognized. This call has to run before lastEvent(), which would otherwise return the
        // event of the case before.
        EXPECT_EQ(k.run(), k.call + " " + k.path + std::string(kUnrecognized));
        const Json e = lastEvent();
        EXPECT_EQ(e["event"], "file.raw");
        EXPECT_EQ(e["op"], k.op);
        EXPECT_EQ(e["path"], k.path);
        // For the link case the path above stays the E: one the caller gave, while the volume is
        // C:'s, so the event names the volume that was really reached.
        EXPECT_EQ(e["volume"], "{" + c.guid + "}");
    }
    // Nothing reached the volume's folder meanwhile.
    EXPECT_FALSE(std::filesystem::exists(dir() + "/volumes/C/Orlix"));
    // The target of the refused rename from E: must not have appeared.
    EXPECT_FALSE(std::filesystem::exists(dir() + "/volumes/C/in.txt"));
    // The write made before the volume turned RAW is there; "after", sent through the same handle,
    // is not.
    EXPECT_EQ(readFileBytes(dir() + "/volumes/C/open.txt"), "before");

    // The volume device still opens, locks and dismounts, as on Windows.
    auto device = platform::platform().devices().openVolume("\\\\?\\Volume{" + c.guid + "}");
    ASSERT_TRUE(device) << device.error().text();
    EXPECT_TRUE((*device)->lock());
    EXPECT_TRUE((*device)->dismount());
    // Resets the held pointer and so closes the device before the remaining checks.
    device->reset();

    // Other volumes, the RAM drive and host paths are not affected.
    EXPECT_EQ(*fs().readFile("E:\\plain.txt"), "no file system");
    EXPECT_EQ(*fs().readFile("N:\\docs\\readme.txt"), "ntfs volume");
    ASSERT_TRUE(fs().tempDirectory());
    auto ram = fs().create("X:\\Windows\\TEMP\\t.txt", CreateMode::Truncate);
    ASSERT_TRUE(ram);
    EXPECT_TRUE((*ram)->write(bytes("ram")));
    EXPECT_TRUE(fs().freeSpace(dir()));
}

// Runs each case from the same starting image, lab.json and empty log, then probes all four
// volumes. The cases separate what starts the RAW state (a recorded raw write inside the range)
// from what ends it (an entry with another range).
TEST_F(RawVolumes, TheRawStateFollowsTheGptEntry) {
    const Volume c = volume('C');
    const uint64_t freeSpace = 17 * MiB;
    // Resizes through the provider's method instead of the disk device. The range comes from c,
    // taken before the first case; it stays right because each case starts from the restored
    // table.
    auto provider = [&](uint64_t size) {
        LabContext ctx(dir(), {});
        auto config = loadLabConfig(dir());
        auto r = resizePartition(ctx, *config, c.partitionGuid, size);
        ASSERT_TRUE(r) << r.error().text();
        // The call can succeed while the provider refuses, so its return value is checked
        // separately.
        ASSERT_EQ(r->returnValue, kReturnSuccess) << r->extendedStatus;
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        // Expected state of C: and N:; S: and E: must stay usable in each case.
        bool cRaw, nRaw;
    };
    // The first and third cases pin down the end of C:'s range. A write at 17 MiB, the first byte
    // behind it, leaves C: alone, while one at 17 MiB - 4096, its last 4 KiB, makes it RAW.
    const Case cases[] = {
        {"a write into free space makes no volume RAW", [&] { rawWrite(freeSpace); }, false, false},
        {"a write into another partition makes only that one RAW", [&] { rawWrite(21 * MiB + MiB, 'N'); }, false,
         true},
        {"a write at the volume's last sector makes it RAW", [&] { rawWrite(c.offset + c.size - 4096, 'C'); }, true,
         false},
        {"the state outlives the machine",
         [&] {
             rawWrite(c.offset + MiB, 'C');
             // The record is kept in lab.json, so a reopened machine still finds it.
             reopen();
         },
         true, false},
        {"a provider resize is no raw write", [&] { provider(c.size - MiB); }, false, false},
        {"an entry rewritten to a new range ends it, bytes moved with it",
         [&] {
             rawWrite(c.offset + MiB, 'C');
             // Brings the start of C: to 11 MiB before the entry points there. Without these 64
             // KiB the new first sector would lack the header, and C: would be RAW for that reason
             // instead.
             writeHost(c.offset + 2 * MiB, readBytes(image(), c.offset, 64 * 1024));
             rewriteEntry(c.partitionGuid, c.offset + 2 * MiB, c.size);
         },
         false, false},
        {"an entry rewritten to another size ends it",
         [&] {
             rawWrite(c.offset + MiB, 'C');
             // The start stays at 9 MiB with its header intact; the size alone, 7 MiB instead of
             // 8, differs from the record.
             rewriteEntry(c.partitionGuid, c.offset, c.size - MiB);
         },
         false, false},
        {"a later write forgets an ended record, so moving back does not revive it",
         [&] {
             rawWrite(c.offset + MiB, 'C');
             rewriteEntry(c.partitionGuid, c.offset, c.size - MiB);
             // This write at 18 MiB hits no partition, but it is the moment at which the outdated
             // record of C: is dropped.
             rawWrite(freeSpace + MiB);
             EXPECT_FALSE(volume('C').entry.contains("rawWrite"));
             // Puts back 9 MiB and 8 MiB, exactly the range that was recorded. Had the record been
             // kept, it would match again and C: would be RAW.
             rewriteEntry(c.partitionGuid, c.offset, c.size);
         },
         false, false},
    };
    // The bytes the cases change: both GPTs, C: and where it moves to, N:'s start.
    const std::pair<uint64_t, uint64_t> touched[] = {{0, MiB}, {c.offset, c.size + 2 * MiB}, {21 * MiB, 2 * MiB},
                                                      {39 * MiB, MiB}};
    // Saved once, before any case has run. The second range is 9 to 19 MiB, so it also covers the
    // free-space writes at 17 and 18 MiB; a new case that writes elsewhere needs its range added.
    std::vector<std::string> pristine;
    for (const auto& [at, length] : touched) pristine.push_back(readBytes(image(), at, length));
    const std::string pristineLab = readFileBytes(dir() + "/lab.json");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Restored through the host file, as a raw write here would itself mark volumes RAW.
        for (size_t i = 0; i < pristine.size(); ++i) writeHost(touched[i].first, pristine[i]);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the machine reopens.
        std::ofstream(dir() + "/lab.json", std::ios::trunc) << pristineLab;
        // Otherwise a volume.raw event of an earlier case could satisfy the check below.
        std::filesystem::remove(dir() + "/events.log");
        reopen();
        k.run();
        EXPECT_EQ(!usable('C'), k.cRaw);
        EXPECT_EQ(!usable('N'), k.nRaw);
        EXPECT_TRUE(usable('S'));
        EXPECT_TRUE(usable('E'));
        if (k.cRaw) {
            auto events = machine().events();
            // Searches the whole log, because the failing probes above have added file.raw events
            // behind the one wanted. This event names the volume by its full path with a closing
            // backslash, where file.raw has just the GUID in braces.
            const bool logged = std::any_of(events.begin(), events.end(), [&](const std::string& line) {
                const Json e = Json::parse(line);
                return e["event"] == "volume.raw" && e["volume"] == "\\\\?\\Volume{" + c.guid + "}\\";
            });
            EXPECT_TRUE(logged);
        }
    }
}

// Damages first sectors through the host file, so no raw write is recorded and the bytes alone
// decide. Each volume is checked whole, damaged and healed again.
TEST_F(RawVolumes, AVolumeWhoseStartLostItsFileSystemIsRaw) {
    struct Case {
        char letter;
        const char* bootSector;  // in lab.json; "" for none
        std::string damage;      // written over the first sector
        bool raw;
    };
    const std::string zeros(512, '\0');
    // A sector with nothing but the 0x55 0xAA ending, to show that this signature alone does not
    // pass for a FAT volume.
    std::string signatureOnly(512, '\0');
    signatureOnly[510] = '\x55';
    signatureOnly[511] = '\xaa';
    // E: was made without a file system, so its first sector is not judged and zeros do no harm.
    // The NTFS text is 3 + 8 + 501 = 512 bytes, a full sector with the right name but no signature
    // at its end.
    const Case cases[] = {
        {'C', "lab", zeros, true},
        {'S', "fat", zeros, true},
        {'S', "fat", signatureOnly, true},
        {'N', "ntfs", zeros, true},
        {'N', "ntfs", "\xeb\x52\x90NTFS    " + std::string(501, '\0'), true},  // no 0x55AA
        {'E', "", zeros, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(1, k.letter) + " " + k.bootSector);
        const Volume v = volume(k.letter);
        EXPECT_EQ(v.entry.value("bootSector", ""), k.bootSector);
        // Kept for putting the sector back after the damage.
        const std::string start = readBytes(image(), v.offset, 512);
        if (k.letter == 'C') {
            EXPECT_TRUE(start.starts_with("ORLIX LAB VOLUME {" + v.guid + "}\n"));
        }
        // Makes sure that a later failure comes from the damage and not from an earlier case.
        ASSERT_TRUE(usable(k.letter));
        writeHost(v.offset, k.damage);
        EXPECT_EQ(!usable(k.letter), k.raw);
        const std::string root = std::string(1, k.letter) + ":\\";
        if (k.raw) {
            // Even the root folder itself cannot be queried, and the error keeps its closing
            // backslash.
            EXPECT_EQ(errorOf(fs().stat(root)), "GetFileAttributesEx " + root + std::string(kUnrecognized));
        }
        // Derived from the bytes at each call: putting them back heals it.
        writeHost(v.offset, start);
        EXPECT_TRUE(usable(k.letter));
    }
    ASSERT_TRUE(verifyLab(dir())) << "the header is part of the recorded content";
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
