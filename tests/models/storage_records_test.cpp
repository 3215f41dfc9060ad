/*
 * Checks that the records for disks, partitions, volumes and supported sizes are written as exact
 * JSON text and read back equal. Fixtures build filled records in code and pair the large ones
 * with hand-written JSON literals, so writer and reader are each held to the same fixed text and
 * not merely to one another. The write tests compare whole strings, which makes key order,
 * escaping and the choice between null and a left-out key part of the contract. The read tests go
 * through one parse-then-read helper, first with good text in several key spellings, then with
 * nulls, unknown keys and wrong types. The fixtures return fresh values, so the tests can run in
 * any order.
 */
#include "internal/engine/v1/storage_records.h"

#include <gtest/gtest.h>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/engine/v1/storage_texts.h"
#include "tests/models/json_keys.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using orlix::testing::KeyCase;
using orlix::testing::respellKeys;

// Syntax errors and field errors come back through the same Result, so a caller checks once. A
// syntax error returns before T::readJson runs, which means readJson only ever sees a parsed
// value. T needs a static readJson that accepts a JsonValue.
template <class T>
Result<T> readText(const std::string& text) {
    auto v = JsonValue::parse(text);
    if (!v) return fail(v.error());
    return T::readJson(*v);
}

// Has to stay in step with kFullDiskJson: changing a value here without changing the literal
// breaks both the write and the read test. Zeros and false values are mixed in (Number,
// LargestFreeExtent, IsOffline), so a writer that dropped present zeros would be noticed.
DiskInfo fullDisk() {
    DiskInfo d;
    d.Path = R"(\\?\scsi#disk&ven_orlix)";
    d.Location = "PCI Slot 0";
    d.FriendlyName = "Orlix <Lab> Disk";
    d.UniqueId = "600A";
    d.UniqueIdFormat = 3;
    d.Number = 0;
    d.SerialNumber = "SN1";
    d.FirmwareVersion = "1.0";
    d.Manufacturer = "Orlix";
    d.Model = "Lab";
    // 68719476736 is 64 * 1024^3 and AllocatedSize is 1048576 less. Neither fits in 32 bits, so a
    // narrowing anywhere in writing or reading would change the number.
    d.Size = 68719476736;
    d.AllocatedSize = 68718428160;
    d.LogicalSectorSize = 512;
    d.PhysicalSectorSize = 4096;
    d.LargestFreeExtent = 0;
    d.NumberOfPartitions = 4;
    d.ProvisioningType = 2;
    d.OperationalStatus = 1;
    d.HealthStatus = 0;
    d.BusType = 17;
    d.PartitionStyle = 2;
    d.Signature = 0;
    d.Guid = "{aaaa}";
    d.IsOffline = false;
    d.OfflineReason = 0;
    d.IsReadOnly = false;
    d.IsSystem = true;
    d.IsClustered = false;
    d.IsBoot = true;
    d.BootFromDisk = true;
    // Both texts are set by hand and not derived, but they agree with what makeDiskInfo gives for
    // bus type 17 and partition style 2.
    d.BusTypeText = "NVMe";
    d.PartitionStyleText = "GPT";
    return d;
}

// Adjacent raw literals join into one line of JSON without separators. Backslashes are doubled by
// JSON and not by C++, so the four at the start of the path stand for two in the record.
const char* const kFullDiskJson =
    R"({"path":"\\\\?\\scsi#disk\u0026ven_orlix","location":"PCI Slot 0","friendlyName":"Orlix \u003cLab\u003e Disk",)"
    R"("uniqueId":"600A","uniqueIdFormat":3,"number":0,"serialNumber":"SN1","firmwareVersion":"1.0",)"
    R"("manufacturer":"Orlix","model":"Lab","size":68719476736,"allocatedSize":68718428160,)"
    R"("logicalSectorSize":512,"physicalSectorSize":4096,"largestFreeExtent":0,"numberOfPartitions":4,)"
    R"("provisioningType":2,"operationalStatus":1,"healthStatus":0,"busType":17,"partitionStyle":2,"signature":0,)"
    R"("guid":"{aaaa}","isOffline":false,"offlineReason":0,"isReadOnly":false,"isSystem":true,"isClustered":false,)"
    R"("isBoot":true,"bootFromDisk":true,"busTypeText":"NVMe","partitionStyleText":"GPT"})";

// The closing brace is left off on purpose: a caller appends either "}" for a plain MSFTDisk or
// the two text keys and the brace for a DiskInfo. uniqueIdFormat, provisioningType,
// operationalStatus, healthStatus, signature and offlineReason do not appear, because these are
// omitted when absent while the other keys hold null.
const char* const kEmptyDiskJson =
    R"({"path":null,"location":null,"friendlyName":null,"uniqueId":null,"number":null,"serialNumber":null,)"
    R"("firmwareVersion":null,"manufacturer":null,"model":null,"size":null,"allocatedSize":null,)"
    R"("logicalSectorSize":null,"physicalSectorSize":null,"largestFreeExtent":null,"numberOfPartitions":null,)"
    R"("busType":null,"partitionStyle":null,"guid":null,"isOffline":null,"isReadOnly":null,"isSystem":null,)"
    R"("isClustered":null,"isBoot":null,"bootFromDisk":null)";

// Counterpart of kFullPartitionJson, and the two must change together. IsUnallocated and
// BitLockerError keep their defaults here, and their keys are accordingly missing from the
// literal.
MSFTPartitionInfo fullPartition() {
    MSFTPartitionInfo p;
    p.DiskNumber = 1;
    p.PartitionNumber = 2;
    // The letter is held as a character code, so JSON carries the number 68; the readable "D"
    // travels separately in DriveLetterText.
    p.DriveLetter = 'D';
    p.AccessPaths = {"D:\\", R"(\\?\Volume{v}\)"};
    p.OperationalStatus = 1;
    p.TransitionState = 1;
    p.Size = 1073741824;
    p.MbrType = 0;
    p.GptType = "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}";
    p.Guid = "{g}";
    p.IsReadOnly = false;
    p.IsOffline = false;
    p.IsSystem = false;
    p.IsBoot = false;
    p.IsActive = false;
    p.IsHidden = false;
    p.IsShadowCopy = false;
    p.NoDefaultDriveLetter = false;
    p.Offset = 16777216;
    p.Kind = "partition";
    p.DriveLetterText = "D";
    p.GptTypeText = "Basic Data";
    p.SizeText = "1.00 GB";
    p.OffsetText = "16.00 MB";
    // HealthStatus, DriveType and DedupMode stay unset, so the nested volume object has no keys
    // for them. The volume is complete before it is assigned to p.Volume below.
    MSFTVolumeInfo v;
    v.DriveLetter = 'D';
    v.Path = R"(\\?\Volume{v}\)";
    v.FileSystem = "NTFS";
    v.FileSystemLabel = "Data";
    v.FileSystemType = 14;
    v.Size = 1073741824;
    v.SizeRemaining = 536870912;
    v.DriveLetterText = "D";
    v.FileSystemTypeText = "NTFS";
    v.SizeText = "1.00 GB";
    v.SizeRemainingText = "512.00 MB";
    p.Volume = v;
    // Values go in member order: SizeMin, SizeMax, ReturnCode, ExtendedStatus. An empty
    // ExtendedStatus is still written, unlike an empty list of access paths.
    p.SupportedSize = PartitionSupportedSize{1048576, 2147483648, 0, ""};
    p.BitLockerStatus = "FullyDecrypted";
    p.BitLockerEnabled = false;
    return p;
}

// "allow" and "canReleaseSpace" appear although fullPartition never sets them, since they are
// written even when false. The keys inside supportedSize start with a capital, unlike those around
// them.
const char* const kFullPartitionJson =
    R"({"diskNumber":1,"partitionNumber":2,"driveLetter":68,"accessPaths":["D:\\","\\\\?\\Volume{v}\\"],)"
    R"("operationalStatus":1,"transitionState":1,"size":1073741824,"mbrType":0,)"
    R"("gptType":"{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}","guid":"{g}","isReadOnly":false,"isOffline":false,)"
    R"("isSystem":false,"isBoot":false,"isActive":false,"isHidden":false,"isShadowCopy":false,)"
    R"("noDefaultDriveLetter":false,"offset":16777216,"kind":"partition","driveLetterText":"D",)"
    R"("gptTypeText":"Basic Data","sizeText":"1.00 GB","offsetText":"16.00 MB",)"
    R"("volume":{"driveLetter":68,"path":"\\\\?\\Volume{v}\\","fileSystem":"NTFS","fileSystemLabel":"Data",)"
    R"("fileSystemType":14,"size":1073741824,"sizeRemaining":536870912,"driveLetterText":"D",)"
    R"("fileSystemTypeText":"NTFS","sizeText":"1.00 GB","sizeRemainingText":"512.00 MB"},)"
    R"("allow":false,"canReleaseSpace":false,)"
    R"("supportedSize":{"SizeMin":1048576,"SizeMax":2147483648,"ReturnCode":0,"ExtendedStatus":""},)"
    R"("bitLockerStatus":"FullyDecrypted","bitLockerEnabled":false})";

// A gap between partitions: no partition number, GUID or volume. GptTypeText is set by hand
// because there is no GptType to derive it from, and it survives the call below.
MSFTPartitionInfo freeExtent() {
    MSFTPartitionInfo p;
    p.DiskNumber = 0;
    p.Size = 1048576;
    p.Offset = 17408;
    p.Kind = "unallocated";
    p.IsUnallocated = true;
    p.GptTypeText = "Unallocated";
    // Must come after Size and Offset are set, since it derives their texts: 1048576 gives "1.00
    // MB" and 17408 / 1024 = 17 gives "17.00 KB".
    setPartitionDisplayFields(p);
    return p;
}

// Each row holds the writer's output beside the wanted text. The rows show that absence is not
// treated alike: an absent disk size is written as null, while an absent partition size leaves no
// key at all.
TEST(StorageRecordsJson, WrittenByteForByte) {
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    } cases[] = {
        {"disk, all absent", toJson(MSFTDisk{}), std::string(kEmptyDiskJson) + "}"},
        // Absent codes still write both texts, empty.
        {"disk info, all absent", toJson(DiskInfo{}),
         std::string(kEmptyDiskJson) + R"(,"busTypeText":"","partitionStyleText":""})"},
        {"disk info, full", toJson(fullDisk()), kFullDiskJson},
        {"partition, all absent", toJson(MSFTPartition{}), "{}"},
        {"volume, all absent", toJson(MSFTVolume{}), "{}"},
        {"volume info, all absent", toJson(MSFTVolumeInfo{}), "{}"},
        // Without a volume and a supported size both keys hold null.
        {"partition info, all absent", toJson(MSFTPartitionInfo{}),
         R"({"volume":null,"allow":false,"canReleaseSpace":false,"supportedSize":null})"},
        {"partition info, full", toJson(fullPartition()), kFullPartitionJson},
        {"free extent", toJson(freeExtent()),
         R"({"diskNumber":0,"size":1048576,"offset":17408,"kind":"unallocated","isUnallocated":true,)"
         R"("gptTypeText":"Unallocated","sizeText":"1.00 MB","offsetText":"17.00 KB","volume":null,)"
         R"("allow":false,"canReleaseSpace":false,"supportedSize":null})"},
        {"supported size", toJson(PartitionSupportedSize{1, 2, 3, "x"}),
         R"({"SizeMin":1,"SizeMax":2,"ReturnCode":3,"ExtendedStatus":"x"})"},
        // A present BitLocker flag is written even when false; an empty list is left out.
        {"partition info, bitlocker on", toJson([] {
             // Calling the lambda on the spot lets the row build its record inline.
             // BitLockerStatus stays unset, so the row also shows that the flag and the error are
             // written without it.
             MSFTPartitionInfo p;
             p.AccessPaths = {};
             p.BitLockerEnabled = true;
             p.BitLockerError = "query failed";
             return p;
         }()),
         R"({"volume":null,"allow":false,"canReleaseSpace":false,"supportedSize":null,"bitLockerEnabled":true,)"
         R"("bitLockerError":"query failed"})"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports all the differing rows by name.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(StorageRecordsJson, IndentedPartitionNestsByTwoSpaces) {
    MSFTPartitionInfo p;
    p.PartitionNumber = 1;
    // Four zero or empty members still make a present value, so an object is written here where an
    // absent one would give null.
    p.SupportedSize = PartitionSupportedSize{0, 0, 0, ""};
    EXPECT_EQ(toJson(p, JsonStyle::Indented),
              "{\n"
              "  \"partitionNumber\": 1,\n"
              "  \"volume\": null,\n"
              "  \"allow\": false,\n"
              "  \"canReleaseSpace\": false,\n"
              "  \"supportedSize\": {\n"
              "    \"SizeMin\": 0,\n"
              "    \"SizeMax\": 0,\n"
              "    \"ReturnCode\": 0,\n"
              "    \"ExtendedStatus\": \"\"\n"
              "  }\n"
              "}");
}

// Reads `text` exactly spelled and with its keys re-spelled in three letter
// cases; every reading must equal `want`.
template <class T>
void expectReadsInAnyCase(const std::string& text, const T& want) {
    auto exact = readText<T>(text);
    // ASSERT_TRUE returns from this helper only, not from the calling test, so later calls in that
    // test still run after a failure here.
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(*exact, want) << text;
    for (KeyCase c : {KeyCase::Upper, KeyCase::Lower, KeyCase::Alternating}) {
        const std::string respelled = respellKeys(text, c);
        auto got = readText<T>(respelled);
        ASSERT_TRUE(got) << got.error().text();
        // Comparing with the exact reading ties any difference to the key spelling alone, because
        // that reading was already checked against want.
        EXPECT_EQ(*got, *exact) << respelled;
    }
}

TEST(StorageRecordsJson, ReadBackInAnyLetterCase) {
    expectReadsInAnyCase<DiskInfo>(kFullDiskJson, fullDisk());
    // The text holds nulls and two empty strings, so this checks that null reads back as absent
    // and not as zero or an empty value.
    expectReadsInAnyCase<DiskInfo>(toJson(DiskInfo{}), DiskInfo{});
    expectReadsInAnyCase<MSFTPartitionInfo>(kFullPartitionJson, fullPartition());
    expectReadsInAnyCase<MSFTPartitionInfo>(toJson(freeExtent()), freeExtent());
    // The cast selects the MSFTDisk writer, so the two text keys are not written. It refers to a
    // temporary DiskInfo, which lives until the end of this statement.
    expectReadsInAnyCase<MSFTDisk>(toJson(static_cast<const MSFTDisk&>(fullDisk())),
                                   static_cast<const MSFTDisk&>(fullDisk()));
    expectReadsInAnyCase<MSFTVolumeInfo>(toJson(*fullPartition().Volume), *fullPartition().Volume);
    expectReadsInAnyCase<PartitionSupportedSize>(R"({"SizeMin":5,"SizeMax":6,"ReturnCode":7,"ExtendedStatus":"e"})",
                                                 PartitionSupportedSize{5, 6, 7, "e"});
}

TEST(StorageRecordsJson, NullsAndUnknownKeys) {
    // null leaves an optional absent; unknown keys are ignored.
    auto p = readText<MSFTPartitionInfo>(
        R"({"size":null,"volume":null,"supportedSize":null,"extra":{"a":[1,2]},"partitionNumber":0,"offset":0})");
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_FALSE(p->Size);
    EXPECT_FALSE(p->Volume);
    EXPECT_FALSE(p->SupportedSize);
    // A present 0 is not the same as absent.
    EXPECT_EQ(p->PartitionNumber, std::optional<uint32_t>(0));
    EXPECT_EQ(p->Offset, std::optional<uint64_t>(0));
    // The text has no diskNumber key at all, which has to give the same result as an explicit
    // null.
    EXPECT_FALSE(p->DiskNumber);
}

TEST(StorageRecordsJson, TypeMismatchesAreErrors) {
    // Here mentions is a key that must occur somewhere in the error text. For a nested record it
    // is the inner key, such as "size" within "volume", so the error has to come up from the inner
    // reader.
    struct Case {
        const char* text;
        const char* mentions;
    } cases[] = {
        {R"({"size":"12"})", "size"},
        {R"({"driveLetter":70000})", "driveLetter"},  // beyond 16 bits
        {R"({"partitionNumber":-1})", "partitionNumber"},
        {R"({"offset":1.5})", "offset"},
        {R"({"isBoot":"yes"})", "isBoot"},
        {R"({"accessPaths":"C:\\"})", "accessPaths"},
        {R"({"volume":{"size":"big"}})", "size"},
        {R"({"supportedSize":{"SizeMin":-5}})", "SizeMin"},
    };
    for (const Case& c : cases) {
        auto got = readText<MSFTPartitionInfo>(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_NE(got.error().text().find(c.mentions), std::string::npos) << got.error().text();
    }
    // Pins the whole message once, with record type, key and wanted type, where the rows above
    // only look for the key. A string of digits is refused and not converted to a number.
    auto disk = readText<MSFTDisk>(R"({"size":"12"})");
    ASSERT_FALSE(disk);
    EXPECT_EQ(disk.error().text(), "json: cannot unmarshal string into Go struct field MSFTDisk.size of type uint64");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
