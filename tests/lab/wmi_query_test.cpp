// The program's WQL texts run on a lab and answer from the image bytes;
// a raw write through the device is seen by the next query.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "internal/platform/lab/wql.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::Variant;
using platform::VarType;
using platform::WmiRow;

constexpr uint64_t MiB = 1024 * 1024;
constexpr std::string_view kStorage = "ROOT\\Microsoft\\Windows\\Storage";

// The line breaks and tabs belong to the query, so the WQL parser has to take them as blanks. The
// 30 columns are counted again in the disk test.
constexpr std::string_view kDisks =
    "SELECT Path, Location, FriendlyName, UniqueId, UniqueIdFormat, Number, SerialNumber, FirmwareVersion,\n"
    "\tManufacturer, Model, Size, AllocatedSize, LogicalSectorSize, PhysicalSectorSize, LargestFreeExtent,\n"
    "\tNumberOfPartitions, ProvisioningType, OperationalStatus, HealthStatus, BusType, PartitionStyle, Signature,\n"
    "\tGuid, IsOffline, OfflineReason, IsReadOnly, IsSystem, IsClustered, IsBoot, BootFromDisk\n"
    "FROM MSFT_Disk";
// Ends with a line break so that partitions() can add a WHERE line directly. It selects 19
// columns, a number the partition test checks.
constexpr std::string_view kPartitions =
    "\nSELECT DiskNumber, PartitionNumber, DriveLetter, AccessPaths, OperationalStatus, TransitionState, Size,\n"
    "\tMbrType, GptType, Guid, IsReadOnly, IsOffline, IsSystem, IsBoot, IsActive, IsHidden, IsShadowCopy,\n"
    "\tNoDefaultDriveLetter, Offset\nFROM MSFT_Partition\n";

// Integer values in any of the forms the value styles hand over.
uint64_t num(const Variant* v) {
    // A missing property fails the test but does not stop it; the all-ones value returned next
    // will hardly match an expected number.
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return ~0ull;
    if (auto* u = std::get_if<uint64_t>(&v->payload)) return *u;
    // A negative value would wrap to a huge unsigned one and so fail the comparison.
    if (auto* s = std::get_if<int64_t>(&v->payload)) return static_cast<uint64_t>(*s);
    // Decimal texts are how the "wmi" style gives 64-bit values. A text that does not start with a
    // number makes stoull throw.
    if (auto* t = std::get_if<std::string>(&v->payload)) return std::stoull(*t);
    ADD_FAILURE() << "not a number: " << platform::varTypeName(v->type);
    return ~0ull;
}
// Anything that is not a text comes back as a marker such as "<missing>" or its type name in angle
// brackets, so the mismatch tells what was there.
std::string text(const Variant* v) {
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return "<missing>";
    if (auto* t = std::get_if<std::string>(&v->payload)) return *t;
    return std::string("<") + platform::varTypeName(v->type) + ">";
}
// True just for a Bool that is set. A value of another type reads as false, and a missing one also
// fails the test.
bool flag(const Variant* v) {
    EXPECT_NE(v, nullptr);
    return v && v->type == VarType::Bool && std::get<bool>(v->payload);
}

// All tests go through query() when the answer should be rows and queryError() when it should be a
// refusal. To reach a volume, objectId() first fetches a partition's identifier, and volumeOf()
// then escapes it and asks for the associated volume, the same two steps on each lab.
class WmiQueries : public LabTest {
protected:
    // A failed query is reported with its text and then gives no rows, so callers must assert the
    // row count before they index.
    std::vector<WmiRow> query(std::string_view wql, std::string_view ns = kStorage) {
        auto rows = platform::platform().wmi().query(ns, wql);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().text()) << "\n" << wql;
        return rows ? *rows : std::vector<WmiRow>{};
    }
    // The reverse of query(): an unexpected success fails the test and returns an empty text.
    std::string queryError(std::string_view wql, std::string_view ns = kStorage) {
        auto rows = platform::platform().wmi().query(ns, wql);
        EXPECT_FALSE(rows) << wql;
        return rows ? "" : rows.error().text();
    }
    std::vector<WmiRow> partitions(std::string_view where = "") {
        std::string wql(kPartitions);
        if (!where.empty()) wql += std::string(where) + "\n";
        return query(wql);
    }
    // Returns the identifier as the provider gives it, with its quotes and backslashes unescaped.
    // It must not be put into a quoted WQL text as it is.
    std::string objectId(uint32_t disk, uint32_t part) {
        auto rows = query(format(
            "\nSELECT ObjectId\nFROM MSFT_Partition\nWHERE DiskNumber = %d AND PartitionNumber = %d\n", disk, part));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? "" : text(rows[0].find("ObjectId"));
    }
    // Escaping is needed because the identifier holds quotes and backslashes that would otherwise
    // end or change the quoted text. No volume gives an empty result, not an error.
    std::vector<WmiRow> volumeOf(const std::string& id) {
        return query("\nASSOCIATORS OF {MSFT_Partition.ObjectId=\"" + escapeWql(id) +
                     "\"}\nWHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume\n");
    }
};

TEST_F(WmiQueries, DisksFromTheImages) {
    makeLab(shippedRecipe("two_disks"));
    auto rows = query(kDisks);
    ASSERT_EQ(rows.size(), 2u);
    const WmiRow& d0 = rows[0];
    EXPECT_EQ(d0.properties.size(), 30u);
    EXPECT_EQ(num(d0.find("Number")), 0u);
    EXPECT_EQ(num(d0.find("Size")), 320 * MiB);
    EXPECT_EQ(num(d0.find("LogicalSectorSize")), 512u);
    EXPECT_EQ(num(d0.find("PhysicalSectorSize")), 4096u);
    EXPECT_EQ(num(d0.find("PartitionStyle")), 2u);
    EXPECT_EQ(num(d0.find("NumberOfPartitions")), 4u);
    // The partitions' sizes alone, 292 MiB; the space in front of the first one and the tables are
    // not counted.
    EXPECT_EQ(num(d0.find("AllocatedSize")), (100 + 16 + 128 + 48) * MiB);
    // The space behind the last partition, which ends at 1 + 292 = 293 MiB, less the backup GPT at
    // the disk's end: 32 sectors of entries and one header. That is 27 MiB - 16896 = 28294656
    // bytes.
    EXPECT_EQ(num(d0.find("LargestFreeExtent")), 320 * MiB - 293 * MiB - 33 * 512);
    EXPECT_EQ(text(d0.find("Guid")), "{5c1d3e6f-0a2b-4c3d-8e9f-0000000d15c0}");
    EXPECT_EQ(text(d0.find("Model")), "LAB NVME SYSTEM");
    EXPECT_TRUE(text(d0.find("Path")).starts_with("\\\\?\\scsi#disk&ven_orlix&prod_lab_disk#"));
    EXPECT_TRUE(flag(d0.find("IsBoot")));
    // The signature belongs to MBR disks, so a GPT disk has the property but with a null value.
    EXPECT_EQ(d0.find("Signature")->type, VarType::Null);
    // The "wmi" style: 64-bit values as decimal texts, 32- and 16-bit as VT_I4.
    EXPECT_EQ(d0.find("Size")->type, VarType::Bstr);
    EXPECT_EQ(d0.find("Number")->type, VarType::I4);
    // The second disk has 4096-byte sectors, so the size must come from each disk and not from a
    // constant.
    EXPECT_EQ(num(rows[1].find("LogicalSectorSize")), 4096u);
    EXPECT_EQ(num(rows[1].find("BusType")), 7u);
}

// Checks the layout of one known disk in full, then the three ways of picking a partition: by disk
// number, by letter and by identifier.
TEST_F(WmiQueries, PartitionsByDiskLetterAndObjectId) {
    makeLab(shippedRecipe("typical_windows"));
    auto all = partitions();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(partitions("WHERE DiskNumber = 0").size(), 5u);
    // A disk that does not exist gives no rows and no error.
    EXPECT_EQ(partitions("WHERE DiskNumber = 1").size(), 0u);

    // letter is 0 for a partition without one.
    struct Want {
        uint64_t number, offset, size;
        const char* type;
        char16_t letter;
        bool system, hidden, noLetter;
    };
    // The partitions lie without gaps, each offset being the one before plus its size: 1 + 100 =
    // 101, 101 + 16 = 117, 117 + 160 = 277, 277 + 64 = 341 MiB.
    const Want want[] = {
        {1, 1 * MiB, 100 * MiB, "{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}", 0, true, false, true},
        {2, 101 * MiB, 16 * MiB, "{e3c9e316-0b5c-4db8-817d-f92df00215ae}", 0, false, false, true},
        {3, 117 * MiB, 160 * MiB, "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", 'C', false, false, false},
        {4, 277 * MiB, 64 * MiB, "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", 'D', false, false, false},
        {5, 341 * MiB, 32 * MiB, "{de94bba4-06d1-4d40-a16a-bfd50179d6ac}", 0, false, false, true},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const WmiRow& r = all[i];
        EXPECT_EQ(r.properties.size(), 19u);
        EXPECT_EQ(num(r.find("PartitionNumber")), want[i].number);
        EXPECT_EQ(num(r.find("Offset")), want[i].offset);
        EXPECT_EQ(num(r.find("Size")), want[i].size);
        EXPECT_EQ(text(r.find("GptType")), want[i].type);
        // The letter is a character code, 67 for C:, and a partition without a letter reports 0
        // rather than null.
        EXPECT_EQ(num(r.find("DriveLetter")), static_cast<uint64_t>(want[i].letter));
        EXPECT_EQ(r.find("DriveLetter")->type, VarType::I2);
        EXPECT_EQ(flag(r.find("IsSystem")), want[i].system);
        EXPECT_EQ(flag(r.find("IsHidden")), want[i].hidden);
        EXPECT_EQ(flag(r.find("NoDefaultDriveLetter")), want[i].noLetter);
        // The MBR type is null on a GPT disk, as GptType takes its place.
        EXPECT_EQ(r.find("MbrType")->type, VarType::Null);
    }
    EXPECT_EQ(all[1].find("AccessPaths")->type, VarType::Null);  // MSR: no volume
    auto paths = std::get<std::vector<std::string>>(all[2].find("AccessPaths")->payload);
    // The letter's root comes first and the volume's GUID path second, and the lines below rely on
    // that order.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "C:\\");
    EXPECT_TRUE(paths[1].starts_with("\\\\?\\Volume{")) << paths[1];

    // 68 is 'D', the fourth partition; 90 is 'Z', which no volume has.
    auto byLetter = partitions("WHERE DriveLetter = 68");
    ASSERT_EQ(byLetter.size(), 1u);
    EXPECT_EQ(num(byLetter[0].find("PartitionNumber")), 4u);
    EXPECT_TRUE(partitions("WHERE DriveLetter = 90").empty());

    // These checks make sure that the identifier really holds quotes and backslashes. Without them
    // the next test would pass even if escaping did nothing.
    std::string id = objectId(0, 3);
    EXPECT_NE(id.find("\\\\?\\\\scsi#"), std::string::npos) << id;
    EXPECT_NE(id.find('"'), std::string::npos) << id;
    EXPECT_NE(id.find(":PR:{a1a1a1a1-0000-4000-8000-000000000003}"), std::string::npos) << id;
}

// Follows the program's path from a partition to its volume, then tries a partition without a
// volume, an unescaped identifier and an unknown one. These end differently: no rows, a failed
// query, and "Not found".
TEST_F(WmiQueries, VolumeOfAPartitionThroughEscapedObjectId) {
    makeLab(shippedRecipe("typical_windows"));
    auto vols = volumeOf(objectId(0, 3));
    ASSERT_EQ(vols.size(), 1u);
    const WmiRow& v = vols[0];
    EXPECT_EQ(num(v.find("DriveLetter")), static_cast<uint64_t>('C'));
    EXPECT_EQ(text(v.find("FileSystem")), "NTFS");
    EXPECT_EQ(text(v.find("FileSystemLabel")), "Windows");
    EXPECT_EQ(num(v.find("FileSystemType")), 14u);
    EXPECT_EQ(num(v.find("Size")), 160 * MiB);
    // Of the volume's 160 MiB, 64 are free, so 96 MiB are in use.
    EXPECT_EQ(num(v.find("SizeRemaining")), 64 * MiB);
    EXPECT_EQ(num(v.find("DriveType")), 3u);
    EXPECT_TRUE(text(v.find("Path")).starts_with("\\\\?\\Volume{")) << text(v.find("Path"));

    // An MSR partition has no volume: no rows and no error.
    EXPECT_TRUE(volumeOf(objectId(0, 2)).empty());
    // The identifier unescaped does not parse as the same object.
    std::string raw = objectId(0, 3);
    auto bad = platform::platform().wmi().query(
        kStorage, "ASSOCIATORS OF {MSFT_Partition.ObjectId=\"" + raw +
                      "\"} WHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume");
    EXPECT_FALSE(bad);
    // A partition that is not there is the provider's "Not found".
    EXPECT_EQ(queryError("ASSOCIATORS OF {MSFT_Partition.ObjectId=\"{nothing}\"} "
                         "WHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume"),
              "ExecQuery: Not found (0x80041002)");
}

// Changes lab.json twice, so the order counts: unlocked state first, then D: locked, then no
// operating system at all.
TEST_F(WmiQueries, OperatingSystemAndEncryptableVolumes) {
    makeLab(shippedRecipe("two_disks"));
    auto os = query("\nSELECT SystemDrive, WindowsDirectory\nFROM Win32_OperatingSystem\n", "Root\\CIMV2");
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(text(os[0].find("SystemDrive")), "X:");
    EXPECT_EQ(text(os[0].find("WindowsDirectory")), "X:\\Windows");

    auto enc = query(
        "SELECT DeviceID, PersistentVolumeID, DriveLetter, ProtectionStatus, ConversionStatus "
        "FROM Win32_EncryptableVolume",
        "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption");
    ASSERT_EQ(enc.size(), 4u);  // SYSTEM, C:, D: and F:; the MSR has no volume
    // Points into enc, which must therefore stay unchanged while d is used.
    const WmiRow* d = nullptr;
    for (const WmiRow& r : enc)
        if (text(r.find("DriveLetter")) == "D:") d = &r;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(num(d->find("ProtectionStatus")), 1u);
    EXPECT_EQ(num(d->find("ConversionStatus")), 1u);
    // The volume is named by its GUID path with the closing backslash.
    EXPECT_TRUE(text(d->find("DeviceID")).ends_with("}\\"));
    EXPECT_EQ(enc[0].find("DriveLetter")->type, VarType::Null);  // the EFI volume has no letter

    // Locked, as WinPE finds it: protection unknown, no conversion status.
    editLab([](nlohmann::json& j) {
        for (auto& v : j["volumes"])
            if (v["driveLetter"] == "D") v["bitLocker"]["locked"] = true;
    });
    auto locked = query("SELECT DriveLetter, ProtectionStatus, ConversionStatus FROM Win32_EncryptableVolume",
                        "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption");
    auto lockedD = std::find_if(locked.begin(), locked.end(),
                                [&](const WmiRow& r) { return text(r.find("DriveLetter")) == "D:"; });
    // Asserted, since the lines below dereference the iterator.
    ASSERT_NE(lockedD, locked.end());
    EXPECT_EQ(num(lockedD->find("ProtectionStatus")), 2u);
    EXPECT_EQ(lockedD->find("ConversionStatus")->type, VarType::Null);

    // Without an operating system entry the class still exists, so the query succeeds with no
    // rows.
    editLab([](nlohmann::json& j) { j["machine"]["operatingSystem"] = nullptr; });
    EXPECT_TRUE(query("SELECT SystemDrive, WindowsDirectory FROM Win32_OperatingSystem", "Root\\CIMV2").empty());
}

// Separates the three levels of refusal: a namespace that is not there fails on connecting, a
// class unknown to its namespace gives "Invalid class", and all else that is not understood gives
// "Invalid query".
TEST_F(WmiQueries, WhatWmiRefuses) {
    makeLab(shippedRecipe("free_space"));
    struct Case {
        const char* ns;
        const char* wql;
        const char* error;
    };
    // The cases hold plain char pointers, which need a terminated text that lives as long as they
    // do.
    const std::string storage(kStorage);
    // Comparisons with > and conditions joined by OR are refused just like a misspelt keyword, so
    // queries have to stay within equality tests. An unknown property is an invalid query in the
    // SELECT list and in WHERE alike. Win32_OperatingSystem and MSFT_Disk are both real classes
    // here, each asked for in the other's namespace.
    const Case cases[] = {
        {storage.c_str(), "SELEC * FROM MSFT_Disk", "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT * FROM MSFT_Disk WHERE Number > 1", "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT * FROM MSFT_Disk WHERE Number = 1 OR Number = 2",
         "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT Nonsense FROM MSFT_Disk", "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT * FROM MSFT_Disk WHERE Color = 3", "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT * FROM MSFT_Disk WHERE Path = \"unterminated",
         "ExecQuery: Invalid query (0x80041017)"},
        {storage.c_str(), "SELECT * FROM MSFT_Disks", "ExecQuery: Invalid class (0x80041010)"},
        {storage.c_str(), "SELECT * FROM Win32_OperatingSystem", "ExecQuery: Invalid class (0x80041010)"},
        {"Root\\CIMV2", "SELECT * FROM MSFT_Disk", "ExecQuery: Invalid class (0x80041010)"},
        {"ROOT\\Nowhere", "SELECT * FROM MSFT_Disk", "ConnectServer: Invalid namespace (0x8004100e)"},
    };
    for (const Case& c : cases) EXPECT_EQ(queryError(c.wql, c.ns), c.error) << c.wql;
    // Keywords, names and namespaces in any case; texts compare without case.
    EXPECT_EQ(
        query("select number from msft_disk where partitionstyle = 2", "root\\microsoft\\windows\\storage").size(), 1u);
    EXPECT_EQ(query("SELECT Number FROM MSFT_Disk WHERE Model = 'lab sata'").size(), 1u);
}

// Runs one query in four value styles. The type changes, the value must not, which is what num()
// relies on when it accepts several forms.
TEST_F(WmiQueries, ValueStyles) {
    makeLab(shippedRecipe("free_space"));
    struct Case {
        const char* style;
        VarType size, number, letter;
    };
    const Case cases[] = {
        {"wmi", VarType::Bstr, VarType::I4, VarType::I2},
        {"typed", VarType::UI8, VarType::UI4, VarType::UI2},
        {"text", VarType::Bstr, VarType::Bstr, VarType::Bstr},
        {"signed", VarType::I8, VarType::I4, VarType::I4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // Takes effect for the next query, with no new lab.
        editLab([&](nlohmann::json& j) { j["options"]["valueStyle"] = c.style; });
        // The filter 67, for C:, has to match even in the "text" style, where the letter is handed
        // over as a text.
        auto rows = partitions("WHERE DriveLetter = 67");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].find("Size")->type, c.size);
        EXPECT_EQ(rows[0].find("DiskNumber")->type, c.number);
        EXPECT_EQ(rows[0].find("DriveLetter")->type, c.letter);
        EXPECT_EQ(num(rows[0].find("Size")), 96 * MiB);
        EXPECT_EQ(num(rows[0].find("DriveLetter")), 67u);
    }
}

TEST_F(WmiQueries, RawWritesAreSeenByTheNextQuery) {
    makeLab(shippedRecipe("free_space"));
    // Move partition 2 (C:, 96 MiB at 57 MiB) left by 16 MiB the way the
    // engine does: copy its bytes, then rewrite its entry in both copies.
    auto disk = platform::platform().devices().openDisk("\\\\.\\PhysicalDrive0", platform::DeviceAccess::ReadWrite);
    ASSERT_TRUE(disk) << disk.error().text();
    auto vol = platform::platform().devices().openVolume("\\\\.\\C:");
    ASSERT_TRUE(vol);
    // C: stays locked for as long as vol lives, which covers both the copy and the table update.
    ASSERT_TRUE((*vol)->lock());
    std::vector<std::byte> chunk(MiB);
    // The target lies 16 MiB below the source, so going upwards is what keeps the data: at offset
    // 16 MiB the write lands on 57 MiB, which was read in the first round. Going downwards, the
    // first write at 41 + 47 = 88 MiB would destroy source bytes not read yet.
    for (uint64_t off = 0; off < 48 * MiB; off += MiB) {  // the volume's used bytes, lowest first
        ASSERT_EQ(*(*disk)->readAt(chunk, 57 * MiB + off), chunk.size());
        ASSERT_TRUE((*disk)->writeAt(chunk, 41 * MiB + off));
    }

    const uint64_t sectors = 256 * MiB / 512;
    // The main header is in sector 1 and the backup in the disk's last one, 524288 - 1 = 524287.
    for (uint64_t headerLba : {uint64_t{1}, sectors - 1}) {
        std::vector<std::byte> sector(512);
        ASSERT_TRUE((*disk)->readAt(sector, headerLba * 512));
        gpt::Header h = *gpt::parseHeader(sector, headerLba);
        std::vector<std::byte> array(h.arrayBytes());
        // Each header tells where its own copy of the array lies, so both copies are read and
        // written at their own place.
        ASSERT_TRUE((*disk)->readAt(array, h.partitionEntryLba * 512));
        // Entries are counted from 0, so index 1 is partition 2; 128 is the size of one entry in
        // bytes.
        auto e = gpt::parseEntry(gpt::entryBytes(std::span<const std::byte>(array), 128, 1));
        // 16 MiB are 32768 sectors: the first LBA goes from 116736 to 83968. Both ends move by the
        // same amount, which keeps the size.
        e.firstLba -= 16 * MiB / 512;
        e.lastLba -= 16 * MiB / 512;
        gpt::serializeEntry(e, gpt::entryBytes(std::span<std::byte>(array), 128, 1));
        // The header carries a checksum of the array, so this has to come after the entry is
        // changed and before the header is serialized.
        gpt::setArrayCrc(h, array);
        ASSERT_TRUE((*disk)->writeAt(array, h.partitionEntryLba * 512));
        ASSERT_TRUE((*disk)->writeAt(gpt::serializeHeader(h, 512), headerLba * 512));
    }
    ASSERT_TRUE((*disk)->sync());

    auto rows = partitions("WHERE DriveLetter = 67");
    ASSERT_EQ(rows.size(), 1u);
    // The answer comes from the table just written, with no reopening in between.
    EXPECT_EQ(num(rows[0].find("Offset")), 41 * MiB);
    auto disks = query("SELECT LargestFreeExtent FROM MSFT_Disk");
    // The largest gap is still the one from 193 MiB to the backup GPT: 63 MiB less 33 sectors, or
    // 66043392 bytes.
    EXPECT_EQ(num(disks[0].find("LargestFreeExtent")), 256 * MiB - 33 * 512 - 193 * MiB);
    // An independent tool judges the two tables, their checksums included.
    ToolRun v = runTool("sgdisk -v " + image());
    EXPECT_NE(v.output.find("No problems found"), std::string::npos) << v.output;
    EXPECT_TRUE(verifyLab(dir())) << verifyLab(dir()).error().text();
}

// The faults add up over the test, so the order of the steps matters, and at the end a class
// without a fault must still answer.
TEST_F(WmiQueries, QueryFaultsFailTheirClassOnly) {
    makeLab(shippedRecipe("free_space"));
    addFault({{"kind", "query"}, {"class", "MSFT_Volume"}});
    EXPECT_EQ(partitions().size(), 3u);
    // Fetched now, because this query needs MSFT_Partition, which gets its own fault further down.
    std::string id = objectId(0, 2);
    auto v = platform::platform().wmi().query(
        kStorage, "ASSOCIATORS OF {MSFT_Partition.ObjectId=\"" + escapeWql(id) +
                      "\"} WHERE AssocClass = MSFT_PartitionToVolume ResultClass = MSFT_Volume");
    ASSERT_FALSE(v);
    // An associators query fails by the class of its result, MSFT_Volume, although it starts from
    // a partition.
    EXPECT_EQ(v.error().text(), "ExecQuery: Generic failure (0x80041001)");
    addFault({{"kind", "query"}, {"class", "MSFT_Partition"}, {"message", "provider crashed"}});
    // A fault with a message replaces the whole error text, including the "ExecQuery:" in front.
    EXPECT_EQ(queryError(std::string(kPartitions)), "provider crashed");
    addFault({{"kind", "connect"}, {"namespace", "Root\\CIMV2"}});
    // A connect fault is bound to a namespace and not to a class, so the query is not even
    // reached.
    EXPECT_EQ(queryError("SELECT SystemDrive FROM Win32_OperatingSystem", "Root\\CIMV2"),
              "ConnectServer: Generic failure (0x80041001)");
    EXPECT_EQ(query("SELECT Number FROM MSFT_Disk").size(), 1u);
}

// Each case sets a single fault on MSFT_Partition. The hresult picks the error and its text, with
// 0x or 0X in front; a message wins over it, and with neither the answer is the generic failure
// 0x80041001.
TEST_F(WmiQueries, QueryFaultsAnswerTheChosenProviderError) {
    makeLab(shippedRecipe("free_space"));
    struct Case {
        nlohmann::json fault;
        const char* error;
    } cases[] = {
        {{{"kind", "query"}, {"class", "MSFT_Partition"}, {"hresult", "0x80041002"}},
         "ExecQuery: Not found (0x80041002)"},
        {{{"kind", "query"}, {"class", "MSFT_Partition"}, {"hresult", "0X80041004"}},
         "ExecQuery: Provider failure (0x80041004)"},
        {{{"kind", "query"}, {"class", "MSFT_Partition"}, {"hresult", "0x80041003"}, {"message", "denied here"}},
         "denied here"},
        {{{"kind", "query"}, {"class", "MSFT_Partition"}}, "ExecQuery: Generic failure (0x80041001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // Replaces the whole list where addFault() would add to it, so the fault of the case
        // before is gone.
        editLab([&](nlohmann::json& j) { j["faults"] = nlohmann::json::array({c.fault}); });
        EXPECT_EQ(queryError(std::string(kPartitions)), c.error);
        // The fault must stay with its class, whichever error it answers.
        EXPECT_EQ(query("SELECT Number FROM MSFT_Disk").size(), 1u);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
