// The storage queries against a lab: rows become records whatever value
// style the provider uses, nulls stay absent, and not-found cases name what
// was asked for.
#include <gtest/gtest.h>

#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

constexpr uint64_t MiB = 1024 * 1024;

// Splices valueStyle between two raw string literals without escaping, so it must be a plain word
// with no quote or backslash, or the JSON breaks. The sizes here feed the numbers checked below: 8
// + 16 + 24 MiB on the first disk, one 8 MiB partition on the second. Change one and the expected
// sizes and offsets move with it.
std::string twoDiskRecipe(std::string_view valueStyle) {
    return std::string(R"({
  "machine": {"winpe": true},
  "options": {"valueStyle": ")") +
           std::string(valueStyle) + R"("},
  "disks": [
    {"size": "64MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5", "busType": 17, "partitions": [
      {"type": "efi", "size": "8MiB", "content": "none"},
      {"type": "msr", "size": "16MiB", "content": "none"},
      {"type": "basic", "size": "24MiB", "guid": "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
       "volume": {"letter": "D", "label": "Windows", "usedBytes": "8MiB", "windows": true}}
    ]},
    {"size": "32MiB", "logicalSectorSize": 4096, "physicalSectorSize": 4096, "busType": 11, "partitions": [
      {"type": "basic", "size": "8MiB", "volume": {"letter": "E", "label": "Data"}}
    ]}
  ]
})";
}

// The parameter is the value style put into the recipe. WithParamInterface is mixed in because
// LabTest already brings the test base class, and TestWithParam would add a second one.
class StorageQueries : public test::LabTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StorageQueries, RowsBecomeRecords) {
    makeLab(twoDiskRecipe(GetParam()));

    auto disks = QueryAllDisks();
    // The fatal check comes before any dereference: a failed query holds an error and no list, and
    // the size check in turn protects the indexing.
    ASSERT_TRUE(disks) << disks.error().text();
    ASSERT_EQ(disks->size(), 2u);
    const DiskInfo& d0 = (*disks)[0];
    EXPECT_EQ(d0.Number, 0u);
    EXPECT_EQ(d0.Size, 64 * MiB);
    // The recipe gives this disk no sector sizes, so 512 and 4096 are what the lab fills in. The
    // second disk sets both to 4096.
    EXPECT_EQ(d0.LogicalSectorSize, 512u);
    EXPECT_EQ(d0.PhysicalSectorSize, 4096u);
    EXPECT_EQ(d0.PartitionStyle, 2u);
    EXPECT_EQ(d0.PartitionStyleText, "GPT");
    EXPECT_EQ(d0.BusTypeText, "NVMe");
    EXPECT_EQ(d0.NumberOfPartitions, 3u);
    // Sum of the three partitions, 8 + 16 + 24 = 48 MiB, and not the 64 MiB size of the disk.
    EXPECT_EQ(d0.AllocatedSize, 48 * MiB);
    // The recipe writes this GUID without braces, and the record carries it with them.
    EXPECT_EQ(d0.Guid, "{5c1d3e6f-0a2b-4c3d-8e9f-a0b1c2d3e4f5}");
    EXPECT_FALSE(d0.Signature.has_value());  // null in the row stays absent
    EXPECT_TRUE(d0.Path.has_value());
    EXPECT_EQ((*disks)[1].BusTypeText, "SATA");
    EXPECT_EQ((*disks)[1].LogicalSectorSize, 4096u);

    auto parts = QueryPartitionsByDiskNumber(0);
    ASSERT_TRUE(parts) << parts.error().text();
    ASSERT_EQ(parts->size(), 3u);
    const MSFTPartitionInfo& windows = (*parts)[2];
    EXPECT_EQ(windows.PartitionNumber, 3u);
    EXPECT_EQ(windows.DiskNumber, 0u);
    // The third partition starts after a 1 MiB lead-in and the two before it: 1 + 8 + 16 = 25 MiB.
    EXPECT_EQ(windows.Offset, 25 * MiB);
    EXPECT_EQ(windows.Size, 24 * MiB);
    // The letter is held as its character code, here 68, next to the text form. All value styles
    // must arrive at the same number.
    EXPECT_EQ(windows.DriveLetter, uint16_t{'D'});
    EXPECT_EQ(windows.DriveLetterText, "D");
    EXPECT_EQ(windows.GptTypeText, "Basic Data");
    EXPECT_EQ(windows.Guid, "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
    EXPECT_EQ(windows.Kind, "partition");
    // The text counts in steps of 1024, so 24 * 1024 * 1024 bytes read as 24.00 although the unit
    // is written MB.
    EXPECT_EQ(windows.SizeText, "24.00 MB");
    ASSERT_EQ(windows.AccessPaths.size(), 2u);
    EXPECT_EQ(windows.AccessPaths[0], "D:\\");
    EXPECT_EQ((*parts)[0].GptTypeText, "EFI");
    EXPECT_EQ((*parts)[0].IsSystem, true);
    EXPECT_TRUE((*parts)[1].AccessPaths.empty());  // null list
    // No letter is reported as code 0. QueryPartitionByDriveLetter refuses that same 0, so a value
    // read here can't be fed back as a search key.
    EXPECT_EQ((*parts)[1].DriveLetter, 0u);

    auto volume = QueryVolumeByPartition(0, 3);
    ASSERT_TRUE(volume) << volume.error().text();
    // Two layers need checking: the outer result says whether the query worked, the inner optional
    // whether the partition has a volume. The record is reached through both.
    ASSERT_TRUE(volume->has_value());
    EXPECT_EQ((*volume)->DriveLetterText, "D");
    EXPECT_EQ((*volume)->FileSystem, "NTFS");
    EXPECT_EQ((*volume)->FileSystemLabel, "Windows");
    EXPECT_EQ((*volume)->Size, 24 * MiB);
    // Size minus the recipe's usedBytes: 24 - 8 = 16 MiB.
    EXPECT_EQ((*volume)->SizeRemaining, 16 * MiB);
    EXPECT_EQ((*volume)->FileSystemTypeText, "NTFS");
    EXPECT_TRUE((*volume)->Path->starts_with("\\\\?\\Volume{"));

    // The search takes no disk number and must find the letter on the second disk. Its partition
    // is the first there, so the offset is just the 1 MiB lead-in.
    auto byLetter = QueryPartitionByDriveLetter('E');
    ASSERT_TRUE(byLetter) << byLetter.error().text();
    EXPECT_EQ(byLetter->DiskNumber, 1u);
    EXPECT_EQ(byLetter->Offset, 1 * MiB);
}

// Each style runs the whole test again with identical expectations, so a conversion that works for
// just one representation fails under its own parameter.
INSTANTIATE_TEST_SUITE_P(ValueStyles, StorageQueries, ::testing::Values("wmi", "typed", "text", "signed"));

class StorageQueriesLab : public test::LabTest {
protected:
    // Fixes one value style, since the tests on this fixture look at error texts, query texts and
    // faults instead of at conversion.
    void SetUp() override { makeLab(twoDiskRecipe("wmi")); }
};

TEST_F(StorageQueriesLab, NotFoundTexts) {
    EXPECT_EQ(queryPartitionByNumber(0, 9).error().text(), "partition not found: diskNumber=0, partitionNumber=9");
    EXPECT_EQ(queryDiskByNumber(7).error().text(), "system disk not found: diskNumber=7");
    // The letter is printed as its character code: 'Q' is 81.
    EXPECT_EQ(QueryPartitionByDriveLetter('Q').error().text(), "partition not found by drive letter: 81");
    // The lookup of the object id has its own wording, so the message tells it apart from the
    // failed partition lookup above with the same numbers.
    EXPECT_EQ(queryPartitionObjectID(0, 9).error().text(),
              "partition objectId not found: diskNumber=0, partitionNumber=9");
    EXPECT_EQ(queryDiskByNumber(1).value().Number, 1u);
    EXPECT_EQ(queryPartitionByNumber(0, 2).value().GptTypeText, "MSR");
}

// Counts the WQL texts that reach the provider.
class CountingWmi : public platform::WmiClient {
public:
    // Keeps a reference to the wrapped client without owning it, so that client has to outlive
    // this one.
    explicit CountingWmi(platform::WmiClient& inner) : inner_(inner) {}
    Result<std::vector<platform::WmiRow>> query(std::string_view ns, std::string_view wql) override {
        // Recorded before forwarding, so a query that the provider then fails is still counted.
        queries.emplace_back(wql);
        return inner_.query(ns, wql);
    }
    std::vector<std::string> queries;

private:
    platform::WmiClient& inner_;
};

class CountingPlatform : public test::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    platform::WmiClient& wmi() override { return counting; }
    // inner_ belongs to the base class and is therefore set before this member is initialized from
    // it. Being one member, it also keeps the texts of all calls to wmi() in a single list.
    CountingWmi counting{inner_.wmi()};
};

TEST_F(StorageQueriesLab, DriveLetterZeroFailsWithoutAQuery) {
    CountingPlatform counting(machine());
    // Queries made before this call would go to the plain lab machine and not be counted.
    bindInstead(counting);
    EXPECT_EQ(QueryPartitionByDriveLetter(0).error().text(), "invalid drive letter: '\\x00'");
    EXPECT_TRUE(counting.counting.queries.empty());
    ASSERT_TRUE(QueryPartitionByDriveLetter('D'));
    // Exactly one entry shows both that the zero letter sent nothing and that a lookup by letter
    // needs a single query. The text carries the code, 68 for 'D'.
    ASSERT_EQ(counting.counting.queries.size(), 1u);
    EXPECT_TRUE(counting.counting.queries[0].ends_with("FROM MSFT_Partition\nWHERE DriveLetter = 68\n"));
}

TEST_F(StorageQueriesLab, VolumeLookupEscapesTheObjectId) {
    CountingPlatform counting(machine());
    bindInstead(counting);
    auto objectId = queryPartitionObjectID(0, 3);
    ASSERT_TRUE(objectId) << objectId.error().text();
    // The provider's identifiers hold both characters WQL strings must escape.
    ASSERT_NE(objectId->find('\\'), std::string::npos);
    ASSERT_NE(objectId->find('"'), std::string::npos);

    auto volume = QueryVolumeByPartition(0, 3);
    ASSERT_TRUE(volume) << volume.error().text();
    EXPECT_TRUE(volume->has_value());
    // The object id lookups go through the counter too, so the last text is the one that names the
    // volume association. It must hold the escaped id, which differs from the raw one as checked
    // above.
    EXPECT_NE(counting.counting.queries.back().find(escapeWQLString(*objectId)), std::string::npos);

    // An MSR partition has no volume, and that is no error.
    auto none = QueryVolumeByPartition(0, 2);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->has_value());
}

TEST_F(StorageQueriesLab, SystemDriveAndProviderFailures) {
    auto os = QuerySystemDrive();
    ASSERT_TRUE(os) << os.error().text();
    // The recipe sets winpe to true, and the lab then reports its system on X:.
    EXPECT_EQ(os->SystemDrive, "X:");
    EXPECT_EQ(os->WindowsDirectory, "X:\\Windows");

    // With the row gone the query has to fail by name, and must not hand back a record with empty
    // fields.
    editLab([](nlohmann::json& j) { j["machine"]["operatingSystem"] = nullptr; });
    EXPECT_EQ(QuerySystemDrive().error().text(), "Win32_OperatingSystem not found");

    addFault({{"kind", "query"}, {"class", "MSFT_Volume"}, {"message", "provider is down"}});
    auto failed = QueryVolumeByPartition(0, 3);
    ASSERT_FALSE(failed);
    // Searches for the provider's message inside the text, which leaves room for context added
    // around it.
    EXPECT_NE(failed.error().text().find("provider is down"), std::string::npos) << failed.error().text();
    // The fault is tied to the class, so it has to fail the list query and the single-disk query
    // alike.
    addFault({{"kind", "query"}, {"class", "MSFT_Disk"}});
    EXPECT_FALSE(QueryAllDisks());
    EXPECT_FALSE(queryDiskByNumber(0));
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
