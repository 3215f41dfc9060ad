// BitLocker state of lab volumes: every provider status, rows matched by
// volume path or by drive letter, failures that mark partitions "unknown",
// and the fail-closed answer the move and delete prechecks use.
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/engine/v1/bitlocker.h"
#include "internal/engine/v1/complete_partitions.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/msft_volume.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

struct StatusCase {
    char letter;
    const char* bitLocker;  // the volume's "bitLocker" recipe value
    const char* status;
    bool enabled;
    bool encrypted;  // IsPartitionBitLockerEncrypted
    bool locked = false;  // IsPartitionBitLockerLocked
};

const StatusCase kCases[] = {
    {'D', R"({"protectionStatus": 0, "conversionStatus": 0})", "fully_decrypted", false, false},
    {'E', R"({"protectionStatus": 1, "conversionStatus": 1})", "fully_encrypted", true, true},
    {'F', R"({"protectionStatus": 1, "conversionStatus": 2})", "encryption_running", true, true},
    // Decrypting with protection off: still partly ciphertext, so treated as
    // encrypted, running or paused.
    {'G', R"({"protectionStatus": 0, "conversionStatus": 3})", "decryption_running", true, true},
    {'H', R"({"protectionStatus": 0, "conversionStatus": 4})", "encryption_paused", true, true},
    {'I', R"({"protectionStatus": 0, "conversionStatus": 5})", "decryption_paused", true, true},
    {'J', R"({"protectionStatus": 0})", "protection_off", false, false},
    {'K', R"({"protectionStatus": 1})", "protection_on", true, true},
    // Protection unknown and no usable conversion status, as a locked volume
    // answers: shown as not enabled, treated as encrypted (fails closed).
    {'L', R"({"protectionStatus": 2})", "protection_unknown", false, true, true},
    {'M', R"({"protectionStatus": 7, "conversionStatus": 9})", "unknown", false, false},
    // Fully decrypted but protection on: treated as encrypted, shown as not enabled.
    {'N', R"({"protectionStatus": 1, "conversionStatus": 0})", "fully_decrypted", false, true},
    {'O', "null", "not_detected", false, false},
    {'P', R"({"protectionStatus": 1, "conversionStatus": 1, "locked": true})", "protection_unknown", false, true, true},
    {'Q', R"({"protectionStatus": 2, "conversionStatus": 9})", "protection_unknown", false, true, true},
    // A readable conversion status decides even when protection is unknown.
    {'R', R"({"protectionStatus": 2, "conversionStatus": 0})", "fully_decrypted", false, false},
    {'S', R"({"protectionStatus": 2, "conversionStatus": 3})", "decryption_running", true, true},
};

std::string recipe() {
    std::string partitions = R"({"type": "msr", "size": "4MiB", "content": "none"})";
    for (const auto& c : kCases)
        partitions += format(R"(, {"type": "basic", "size": "4MiB", "volume": {"letter": "%c", "bitLocker": %s}})",
                             Rune{static_cast<char32_t>(c.letter)}, c.bitLocker);
    return R"({"disks": [{"size": "128MiB", "partitions": [)" + partitions + "]}]}";
}

// Blanks one column of the encryption provider's rows.
class BlankingPlatform : public test::ForwardingPlatform {
public:
    BlankingPlatform(platform::Platform& inner, std::string column) : ForwardingPlatform(inner) {
        wmi_.column = std::move(column);
    }
    platform::WmiClient& wmi() override {
        wmi_.inner = &inner_.wmi();
        return wmi_;
    }

private:
    struct Wmi : platform::WmiClient {
        platform::WmiClient* inner = nullptr;
        std::string column;
        Result<std::vector<platform::WmiRow>> query(std::string_view ns, std::string_view wql) override {
            auto rows = TRY(inner->query(ns, wql));
            if (wql.find("Win32_EncryptableVolume") == std::string_view::npos) return rows;
            for (auto& row : rows)
                for (auto& [name, value] : row.properties)
                    if (name == column) value = platform::Variant::null();
            return rows;
        }
    } wmi_;
};

class BitLocker : public test::LabTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { makeLab(recipe()); }
};

TEST_P(BitLocker, EveryStatusMatchedByPathOrLetter) {
    // "": rows as the lab gives them; "DeviceID": only the letter can match;
    // "DriveLetter": only the path can.
    std::unique_ptr<BlankingPlatform> blanking;
    if (*GetParam()) {
        blanking = std::make_unique<BlankingPlatform>(machine(), GetParam());
        bindInstead(*blanking);
    }
    auto disk = queryDiskByNumber(0).value();
    auto partitions = CompletePartitions(&disk, QueryPartitionsByDiskNumber(0).value());
    ASSERT_TRUE(partitions.back().IsUnallocated);

    auto attached = AttachPartitionBitLockerStatus(partitions);
    ASSERT_TRUE(attached) << attached.error().text();
    ASSERT_EQ(attached->size(), partitions.size());
    EXPECT_EQ((*attached)[0].GptTypeText, "MSR");
    EXPECT_EQ((*attached)[0].BitLockerStatus, "not_detected");
    EXPECT_EQ((*attached)[0].BitLockerEnabled, false);
    EXPECT_EQ(attached->back(), partitions.back());  // the free extent is copied untouched
    EXPECT_EQ(partitions[1].BitLockerStatus, "");    // the input is not changed

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        const MSFTPartitionInfo& p = (*attached)[i + 1];
        SCOPED_TRACE(std::string(1, c.letter));
        ASSERT_EQ(p.DriveLetterText, std::string(1, c.letter));
        ASSERT_TRUE(p.Volume.has_value());  // attached while looking
        EXPECT_EQ(p.BitLockerStatus, c.status);
        EXPECT_EQ(p.BitLockerEnabled, c.enabled);
        EXPECT_EQ(p.BitLockerError, "");
        auto encrypted = IsPartitionBitLockerEncrypted(0, *p.PartitionNumber);
        ASSERT_TRUE(encrypted) << encrypted.error().text();
        EXPECT_EQ(*encrypted, c.encrypted);
        EXPECT_EQ(partitionBitLockerBlocked(p), c.encrypted);
        EXPECT_EQ(IsPartitionBitLockerLocked(0, *p.PartitionNumber).value(), c.locked);
    }
    EXPECT_FALSE(IsPartitionBitLockerEncrypted(0, 1).value());  // no volume at all
    EXPECT_FALSE(IsPartitionBitLockerLocked(0, 1).value());
}

INSTANTIATE_TEST_SUITE_P(Columns, BitLocker, ::testing::Values("", "DeviceID", "DriveLetter"));

class BitLockerFailures : public test::LabTest {
protected:
    void SetUp() override { makeLab(recipe()); }
};

TEST_F(BitLockerFailures, UnreadableProviderFailsTheListAndClosesThePrechecks) {
    auto partitions = QueryPartitionsByDiskNumber(0).value();
    const MSFTPartitionInfo decrypted = partitions[1];
    EXPECT_FALSE(partitionBitLockerBlocked(decrypted));

    addFault({{"kind", "query"}, {"class", "Win32_EncryptableVolume"}, {"message", "access denied"}});
    auto attached = AttachPartitionBitLockerStatus(partitions);
    ASSERT_FALSE(attached);
    EXPECT_NE(attached.error().text().find("access denied"), std::string::npos);
    auto marked = MarkPartitionsBitLockerUnknown(partitions, &attached.error());
    for (const auto& p : marked) {
        EXPECT_EQ(p.BitLockerStatus, "unknown");
        EXPECT_EQ(p.BitLockerError, attached.error().text());
        EXPECT_FALSE(p.BitLockerEnabled.has_value());
    }
    EXPECT_EQ(MarkPartitionsBitLockerUnknown(partitions, nullptr)[1].BitLockerError, "");

    EXPECT_FALSE(IsPartitionBitLockerEncrypted(0, 2));
    EXPECT_TRUE(partitionBitLockerBlocked(decrypted));  // fails closed
}

TEST_F(BitLockerFailures, UnreadableVolumeMarksOnlyThatPartition) {
    auto partitions = QueryPartitionsByDiskNumber(0).value();
    // One partition already carries its volume; the others must query theirs.
    partitions[1].Volume = QueryVolumeByPartition(0, 2).value();
    partitions[2].BitLockerEnabled = true;
    addFault({{"kind", "query"}, {"class", "MSFT_Volume"}, {"message", "volume provider failed"}});
    auto attached = AttachPartitionBitLockerStatus(partitions);
    ASSERT_TRUE(attached) << attached.error().text();
    EXPECT_EQ((*attached)[1].BitLockerStatus, "fully_decrypted");
    const MSFTPartitionInfo& failed = (*attached)[2];
    EXPECT_EQ(failed.BitLockerStatus, "unknown");
    EXPECT_NE(failed.BitLockerError.find("volume provider failed"), std::string::npos) << failed.BitLockerError;
    EXPECT_EQ(failed.BitLockerEnabled, true);  // left as it was
    EXPECT_TRUE(partitionBitLockerBlocked(failed));

    // Without disk and partition numbers there is nothing to query.
    MSFTPartitionInfo loose;
    loose.Size = 1;
    auto looseAttached = AttachPartitionBitLockerStatus({loose});
    ASSERT_TRUE(looseAttached);
    EXPECT_EQ((*looseAttached)[0].BitLockerStatus, "not_detected");
    EXPECT_EQ((*looseAttached)[0].BitLockerEnabled, false);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
