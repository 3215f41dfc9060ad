// Deleting and extending partitions on a lab: the volume stays locked and
// dismounted for the whole delete, every refusal happens before anything is
// locked or changed, the post-check catches a provider that claims a delete
// it did not do, and extensions are judged against the live partition and
// the provider's supported range.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/engine/v1/delete_partition.h"
#include "internal/engine/v1/extend_partition.h"
#include "internal/engine/v1/msft_disk.h"
#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_methods.h"
#include "internal/engine/v1/volume_control.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

// The 64-bit type carries through the products, so 64 * MiB is worked out as a uint64_t and
// compares directly with the byte counts in the results.
constexpr uint64_t MiB = 1024 * 1024;
// These strings must match the queried form exactly, lower case and with braces, because
// partition() compares them to p.Guid as plain text. The recipe writes the same GUIDs without
// braces.
constexpr const char* kEfi = "{d0d0d0d0-0000-4000-8000-000000000001}";
constexpr const char* kMsr = "{d0d0d0d0-0000-4000-8000-000000000002}";
constexpr const char* kRecovery = "{d0d0d0d0-0000-4000-8000-000000000003}";
constexpr const char* kD = "{d0d0d0d0-0000-4000-8000-00000000000d}";  // 13 MiB, volume D:
constexpr const char* kE = "{d0d0d0d0-0000-4000-8000-00000000000e}";  // 21 MiB, no volume
constexpr const char* kF = "{d0d0d0d0-0000-4000-8000-00000000000f}";  // 29 MiB, volume F:, free space after it

// The layout fixes the numbers the tests rely on. The three 4 MiB partitions come first, so D:
// starts at 1 + 4 + 4 + 4 = 13 MiB as partition 4, and the 8 MiB partitions after it start at 21
// and 29 MiB as numbers 5 and 6. The last one ends at 37 MiB of 64, which leaves room to extend
// it. Changing a size or the order shifts the expected offsets and numbers.
constexpr std::string_view kRecipe = R"({
  "machine": {"winpe": true},
  "disks": [{"size": "64MiB", "guid": "5c1d3e6f-0a2b-4c3d-8e9f-0000000000dd", "partitions": [
    {"type": "efi", "size": "4MiB", "guid": "d0d0d0d0-0000-4000-8000-000000000001", "content": "none"},
    {"type": "msr", "size": "4MiB", "guid": "d0d0d0d0-0000-4000-8000-000000000002", "content": "none"},
    {"type": "recovery", "size": "4MiB", "guid": "d0d0d0d0-0000-4000-8000-000000000003", "content": "none"},
    {"type": "basic", "size": "8MiB", "guid": "d0d0d0d0-0000-4000-8000-00000000000d",
     "volume": {"letter": "D", "usedBytes": "1MiB", "files": [{"path": "a.txt", "text": "data"}]}},
    {"type": "basic", "size": "8MiB", "guid": "d0d0d0d0-0000-4000-8000-00000000000e", "content": "none"},
    {"type": "basic", "size": "8MiB", "guid": "d0d0d0d0-0000-4000-8000-00000000000f",
     "volume": {"letter": "F", "usedBytes": "2MiB"}}
  ]}]
})";

// Fails partition queries, or shows a stand-in partition where the deleted
// one was, once the lab has logged a delete: a provider whose delete did not
// take, seen the way the post-check sees it.
class AfterDeletePlatform : public test::ForwardingPlatform {
public:
    // Both modes stay inactive until the delete is logged, so the checks that come before it see
    // the real disk.
    enum class Mode { FailPartitionQueries, GhostPartition };
    AfterDeletePlatform(lab::LabMachine& m, Mode mode, std::string deletedGuid)
        : ForwardingPlatform(m), wmi_(m, mode, std::move(deletedGuid)) {}
    platform::WmiClient& wmi() override { return wmi_; }

private:
    // Wraps the lab's client and changes only the answers to direct partition queries. Everything
    // else is forwarded as it is.
    struct Wmi : platform::WmiClient {
        Wmi(lab::LabMachine& m, Mode mode, std::string guid) : machine(m), mode(mode), guid(std::move(guid)) {}
        Result<std::vector<platform::WmiRow>> query(std::string_view ns, std::string_view wql) override {
            // An ASSOCIATORS query can also mention MSFT_Partition, for example when relating a
            // partition to its volume. Those are passed through, so only plain partition listings
            // are altered.
            const bool partitions = wql.find("MSFT_Partition") != std::string_view::npos &&
                                    wql.find("ASSOCIATORS") == std::string_view::npos;
            if (!partitions) return machine.wmi().query(ns, wql);
            // The log is read on each query rather than once, because the switch has to happen
            // between two queries of the same DeletePartition call.
            if (deleted() && mode == Mode::FailPartitionQueries)
                return fail(Error::make("ExecQuery: Generic failure (0x80041001)"));
            // The real query runs first, and its failure is handed on by TRY. The rows it returns
            // are then searched for the watched GUID, and the latest copy is kept, since after the
            // delete the row is no longer there to copy.
            std::vector<platform::WmiRow> rows = TRY(machine.wmi().query(ns, wql));
            for (const platform::WmiRow& row : rows)
                if (const platform::Variant* g = row.find("Guid");
                    g && std::get_if<std::string>(&g->payload) && std::get<std::string>(g->payload) == guid)
                    seen = row;
            // Without an earlier sighting there is nothing to imitate, so the watched partition
            // must have been listed at least once before the delete.
            if (deleted() && seen) {
                // The ghost keeps the offset, size and number of the deleted partition and differs
                // in its GUID alone. A check that looked for the old GUID would miss it, while one
                // that compares the place on disk finds it.
                platform::WmiRow ghost = *seen;
                for (auto& [name, value] : ghost.properties)
                    if (name == "Guid") value = platform::Variant::text("{d0d0d0d0-0000-4000-8000-0000000000ff}");
                rows.push_back(ghost);
            }
            return rows;
        }
        // The closing quote in the search text matters: without it a logged
        // "partition.delete.refused" would also count as a delete.
        bool deleted() const {
            for (const std::string& line : machine.events())
                if (line.find("\"event\":\"partition.delete\"") != std::string::npos) return true;
            return false;
        }
        lab::LabMachine& machine;
        Mode mode;
        std::string guid;
        // Outlives the single query, carrying the row from before the delete to the listing after
        // it.
        std::optional<platform::WmiRow> seen;
    } wmi_;
};

class DeleteExtend : public test::LabTest {
protected:
    // Runs before each test, so every test starts from the recipe's layout and numbering.
    void SetUp() override { makeLab(kRecipe); }

    // Looks the partition up in a fresh query of disk 0, so it shows the state after whatever the
    // test has just done. A failed query also gives nullopt but records a test failure first, so
    // EXPECT_FALSE(partition(...)) cannot pass merely because the query broke.
    std::optional<MSFTPartitionInfo> partition(const char* guid) {
        auto list = QueryPartitionsByDiskNumber(0);
        EXPECT_TRUE(list) << list.error().text();
        if (list)
            for (const MSFTPartitionInfo& p : *list)
                if (p.Guid == guid) return p;
        return std::nullopt;
    }

    // The request the delete step makes for the partition as it is now.
    DeletePartitionRequest request(const char* guid) {
        // Taking value() means the disk and the partition must exist at this point, so a request
        // has to be built before the delete it describes.
        const DiskInfo disk = queryDiskByNumber(0).value();
        const MSFTPartitionInfo p = partition(guid).value();
        DeletePartitionRequest req;
        req.Partition.Disk = diskRefFromDisk(disk);
        // The number is set explicitly, since a default request holds none and the expected
        // results name disk 0.
        req.Partition.Disk.Number = 0;
        req.Partition.Number = p.PartitionNumber;
        req.Partition.GUID = PartitionGuid::parse(guid);
        req.Partition.Offset = p.Offset.value_or(0);
        // A missing size becomes 0, which validation refuses with "originalSize is required". A
        // missing offset also becomes 0, but that value is accepted.
        req.Partition.Size = p.Size.value_or(0);
        return req;
    }

    // The names of the volume and partition events so far, in order.
    std::vector<std::string> changes() {
        // Refused attempts such as "volume.lock.refused" share the prefixes and are listed too, so
        // an empty result means that no lock or delete was even tried. Events with other prefixes
        // are dropped, which keeps the expected lists short.
        std::vector<std::string> out;
        for (const std::string& line : machine().events()) {
            const std::string name = nlohmann::json::parse(line)["event"];
            if (name.starts_with("volume.") || name.starts_with("partition.")) out.push_back(name);
        }
        return out;
    }

    // Adds an entry keyed by GUID to the lab's description instead of changing the disk layout, so
    // the partition keeps its offset, size and number.
    void setPartitionFlag(const char* guid, const std::string& flag) {
        editLab([&](nlohmann::json& j) { j["partitions"].push_back({{"guid", guid}, {flag, true}}); });
    }
    // Writes the key on the volumes whose letter matches. A letter that no volume has changes
    // nothing and raises no error, so a mistyped letter would only show up as a later expectation
    // failing.
    void setVolume(char letter, const std::string& key, nlohmann::json value) {
        editLab([&](nlohmann::json& j) {
            for (auto& v : j["volumes"])
                if (v["driveLetter"] == std::string(1, letter)) v[key] = value;
        });
    }
};

TEST_F(DeleteExtend, DeletesDataPartitionUnderVolumeLock) {
    // Built while the partition still exists; its disk ID and path are also reused for the
    // expected result below.
    const DeletePartitionRequest req = request(kD);
    auto result = DeletePartition(req);
    ASSERT_TRUE(result) << result.error().text();

    // The expected reference describes the partition as it was before the delete: number 4 at 13
    // MiB with 8 MiB, on a 64 MiB disk with 4096-byte sectors.
    const PartitionRef found{.Disk = DiskRef{req.Partition.Disk.ID, req.Partition.Disk.Path, 64 * MiB, 4096, 0},
                             .Number = 4,
                             .GUID = PartitionGuid::parse(kD),
                             .Offset = 13 * MiB,
                             .Size = 8 * MiB};
    DeletePartitionResult want{found, true};
    EXPECT_EQ(*result, want);
    EXPECT_NE(toJson(*result).find(R"("diskPath":"\\\\?\\scsi#disk\u0026ven_orlix)"), std::string::npos);
    DeletePartitionResult withoutPath = *result;
    // With an empty path the diskPath key disappears from the JSON altogether, which lets the
    // remaining text be compared in full. The offset there is 13 * 1048576 = 13631488.
    withoutPath.Partition.Disk.Path = "";
    EXPECT_EQ(toJson(withoutPath),
              R"({"diskID":"{5c1d3e6f-0a2b-4c3d-8e9f-0000000000dd}","diskSize":67108864,"diskSectorSize":4096,)"
              R"("diskNumber":0,"partitionNumber":4,"partitionGUID":"{d0d0d0d0-0000-4000-8000-00000000000d}",)"
              R"("originalOffset":13631488,"originalSize":8388608,"deleted":true})");
    // Locked and dismounted, then released for the provider, which needs the
    // volume for itself.
    EXPECT_EQ(changes(), (std::vector<std::string>{"volume.open", "volume.lock", "volume.dismount", "volume.unlock",
                                                   "partition.delete"}));
    // Read back from the disk rather than taken from the result, so the deleted flag alone is not
    // enough to pass.
    EXPECT_FALSE(partition(kD));
    EXPECT_EQ(partition(kF)->PartitionNumber, 5u);  // renumbered
    auto verified = lab::verifyLab(dir());
    EXPECT_TRUE(verified) << verified.error().text();
}

TEST_F(DeleteExtend, PartitionWithoutVolumeIsDeletedWithoutLocking) {
    DeletePartitionRequest req = request(kE);
    // Neither a blank GUID nor a stale partition number hides the partition:
    // inside WinPE the GUID, or failing that the number, must match.
    req.Partition.GUID = PartitionGuid::parse("");
    auto result = DeletePartition(req);
    ASSERT_TRUE(result) << result.error().text();
    // The result carries the number of the partition that was found, 5, although the request named
    // no GUID.
    EXPECT_EQ(result->Partition.Number, 5u);
    EXPECT_EQ(result->Partition.Disk.Path, req.Partition.Disk.Path);
    // This partition has no volume, so the list must hold the delete alone, with no open, lock or
    // dismount before it.
    EXPECT_EQ(changes(), std::vector<std::string>{"partition.delete"});
    EXPECT_FALSE(partition(kE));
    EXPECT_TRUE(lab::verifyLab(dir()));
}

TEST_F(DeleteExtend, IncompleteRequestsFailBeforeAnyQuery) {
    struct Case {
        const char* name;
        // Each change spoils one part of a copy of a complete request, so the error can only come
        // from that part.
        std::function<void(DeletePartitionRequest&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"no size", [](auto& r) { r.Partition.Size = 0; }, "originalSize is required"},
        {"no disk size", [](auto& r) { r.Partition.Disk.Size = 0; }, "diskSize is required"},
        {"no sector size", [](auto& r) { r.Partition.Disk.SectorSize = 0; }, "diskSectorSize is required"},
        {"no disk identity",
         [](auto& r) {
             // A disk ID of blanks counts as missing. The path has to be emptied as well, because
             // either one of the two is enough to identify the disk.
             r.Partition.Disk.ID = " ";
             r.Partition.Disk.Path = "";
         },
         "diskID or diskPath is required"},
    };
    // Taken before the refusing platform is bound, because request() itself runs queries.
    const DeletePartitionRequest base = request(kD);
    // A platform that fails every query proves none was made.
    struct NoWmi : test::ForwardingPlatform {
        using ForwardingPlatform::ForwardingPlatform;
        // Its error text differs from every expected one, so a query made before validation would
        // show up as "query made".
        struct Refuse : platform::WmiClient {
            Result<std::vector<platform::WmiRow>> query(std::string_view, std::string_view) override {
                return fail(Error::make("query made"));
            }
        } refuse;
        platform::WmiClient& wmi() override { return refuse; }
    } noWmi(machine());
    // From here on a request that gets past validation cannot read the disk.
    bindInstead(noWmi);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeletePartitionRequest req = base;
        c.change(req);
        // The validator is called on its own and then through DeletePartition. Both must give the
        // same text, which shows that the entry point passes the message on without a prefix.
        EXPECT_EQ(validateDeletePartitionRequest(req).error().text(), c.error);
        auto result = DeletePartition(req);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
    // A blank GUID and an offset of 0 are complete references.
    DeletePartitionRequest loose = base;
    loose.Partition.GUID = PartitionGuid::parse("");
    loose.Partition.Offset = 0;
    EXPECT_TRUE(validateDeletePartitionRequest(loose));
    EXPECT_EQ(base.Partition.Number, 4u);
    // An unset disk number stays distinguishable from disk 0, which is a real disk in these tests.
    EXPECT_FALSE(DeletePartitionRequest{}.Partition.Disk.Number);
}

// Each case starts from the same lab, applies one obstacle and expects the delete to be refused
// with the partition still present.
TEST_F(DeleteExtend, RefusalsTouchNothing) {
    const char* notBasic = "only GPT basic data partitions can be deleted";
    const char* notSafe = "partition is not safe to delete";
    const char* encrypted = "partition is BitLocker encrypted or encryption status cannot be verified";
    struct Case {
        const char* name;
        const char* guid;
        // Null for the partitions whose type alone is reason enough to refuse them.
        std::function<void()> setUp;
        const char* error;
    };
    std::vector<Case> cases = {
        {"EFI system", kEfi, nullptr, notBasic},
        {"Microsoft reserved", kMsr, nullptr, notBasic},
        {"recovery", kRecovery, nullptr, notBasic},
        {"BitLocker on", kD,
         [this] {
             setVolume('D', "bitLocker", {{"protectionStatus", 1}});
         },
         encrypted},
        {"BitLocker locked", kD,
         [this] {
             setVolume('D', "bitLocker", {{"protectionStatus", 1}, {"conversionStatus", 1}, {"locked", true}});
         },
         encrypted},
        {"BitLocker unreadable", kD,
         [this] {
             // Here the encryption state cannot be read at all. That is refused with the same
             // message as a volume known to be encrypted, so an unknown state counts against the
             // delete.
             addFault({{"kind", "query"}, {"class", "Win32_EncryptableVolume"}});
         },
         encrypted},
    };
    // The lambda copies the flag pointer. A reference to the loop variable would dangle once the
    // loop has moved on, since the cases run later, while the string literals themselves last for
    // the whole program.
    for (const char* flag : {"isHidden", "isActive", "isBoot", "isSystem", "isReadOnly", "isOffline", "isShadowCopy"})
        cases.push_back({flag, kD, [this, flag] { setPartitionFlag(kD, flag); }, notSafe});

    // Keeps the lab description as it was before any case, so each case can be started from it.
    const std::string pristine = [&] {
        std::ifstream in(dir() + "/lab.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the description stops flags and faults from piling up across cases. The
        // temporary stream is closed at the end of this statement, so the text is on disk before
        // the next query reads it.
        std::ofstream(dir() + "/lab.json", std::ios::trunc) << pristine;
        // The request is recorded before the obstacle is put in place. The refusal therefore has
        // to come from what DeletePartition reads for itself, not from anything in the request.
        const DeletePartitionRequest req = request(c.guid);
        if (c.setUp) c.setUp();
        auto result = DeletePartition(req);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_TRUE(partition(c.guid));
    }
    // An empty list rules out even a volume that was opened and released again.
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(DeleteExtend, TypeIsComparedAsTheProviderSpellsIt) {
    // A live partition serves as the base, so the type is the one field that varies between the
    // cases.
    const MSFTPartitionInfo live = partition(kD).value();
    struct Case {
        std::optional<std::string> type;
        bool accepted;
    };
    // Outer blanks are trimmed and the braces may be missing, but the letters are not folded: the
    // same GUID in upper case is refused. A doubled pair of braces, an empty type and an absent
    // one are refused as well.
    const Case cases[] = {
        {"{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", true},
        {"  ebd0a0a2-b9e5-4433-87c0-68b6b72699c7 ", true},
        {"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", false},
        {"{{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}}", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.value_or("(absent)"));
        MSFTPartitionInfo p = live;
        p.GptType = c.type;
        Status s = validateDeletablePartition(p);
        EXPECT_EQ(s.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(s.error().text(), "only GPT basic data partitions can be deleted");
        }
    }
}

TEST_F(DeleteExtend, ProviderRefusalReleasesTheLock) {
    // A provider can fail in two ways. This one answers with a nonzero return code, which is
    // reported together with its extended status.
    addFault({{"kind", "method"}, {"method", "DeleteObject"}, {"returnValue", 1}, {"extendedStatus", "in use"}});
    auto refused = DeletePartition(request(kD));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "DeleteObject failed, returnCode=1, extendedStatus=in use");

    // Replaces the first fault instead of adding a second one, so the method call itself now fails
    // and there is no return code to report.
    editLab([](nlohmann::json& j) {
        j["faults"][0] = {{"kind", "method"}, {"method", "DeleteObject"}, {"error", "RPC server unavailable"}};
    });
    auto failed = DeletePartition(request(kD));
    ASSERT_FALSE(failed);
    // Only the provider's own text is looked for, which leaves the wording around it free.
    EXPECT_NE(failed.error().text().find("RPC server unavailable"), std::string::npos) << failed.error().text();

    EXPECT_TRUE(partition(kD));
    // Both attempts leave the same five events. The unlock comes before the refused delete each
    // time, because the lock is given up before the provider is called.
    EXPECT_EQ(changes(),
              (std::vector<std::string>{"volume.open", "volume.lock", "volume.dismount", "volume.unlock",
                                        "partition.delete.refused", "volume.open", "volume.lock", "volume.dismount",
                                        "volume.unlock", "partition.delete.refused"}));
    // A fresh lock succeeds only if neither failed attempt has left one held.
    EXPECT_TRUE(LockVolume("D:"));
}

// The provider needs the volume for itself: a lock held elsewhere makes it
// answer "in use", which the message names plainly.
TEST_F(DeleteExtend, VolumeInUseElsewhereIsNamed) {
    // The lock stays held in this variable until the test ends, so it covers both attempts below.
    auto held = LockVolume("D:");
    ASSERT_TRUE(held) << held.error().text();
    auto refused = DeletePartition(request(kD));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "lock volume \\\\.\\D:: FSCTL_LOCK_VOLUME: Access is denied. (5)")
        << "our own lock fails first";

    // Calls the provider step directly for disk 0, partition 4. Going through DeletePartition
    // would stop at its own lock and never reach the provider's "in use" answer.
    auto inUse = deletePartitionObject(0, 4);
    ASSERT_FALSE(inUse);
    EXPECT_EQ(inUse.error().text(),
              "the partition's volume is in use by another program: DeleteObject failed, returnCode=6, "
              "extendedStatus=The volume is in use.");
    EXPECT_TRUE(partition(kD));
}

TEST_F(DeleteExtend, VolumeThatCannotBeLockedIsNotDeleted) {
    // Makes the lock itself fail, the earlier of the two steps that can stop the delete.
    setVolume('D', "busy", true);
    auto busy = DeletePartition(request(kD));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "lock volume \\\\.\\D:: FSCTL_LOCK_VOLUME: Access is denied. (5)");

    // The volume has to be free again, or the second attempt would stop at the lock and never
    // reach the dismount fault.
    setVolume('D', "busy", false);
    addFault({{"kind", "volumeDismount"}, {"volume", "D"}});
    auto dismount = DeletePartition(request(kD));
    ASSERT_FALSE(dismount);
    EXPECT_EQ(dismount.error().text(), "dismount volume: FSCTL_DISMOUNT_VOLUME: Access is denied. (5)");

    EXPECT_TRUE(partition(kD));
    // The refused lock leaves nothing to release, so no unlock follows it. In the second attempt
    // the lock was taken, and the failed dismount must still give it back. Neither attempt reaches
    // the provider.
    EXPECT_EQ(changes(), (std::vector<std::string>{"volume.open", "volume.lock.refused", "volume.open", "volume.lock",
                                                   "volume.unlock"}));
}

TEST_F(DeleteExtend, PostCheckCatchesADeleteThatDidNotTake) {
    // The provider answers success and changes nothing.
    addFault({{"kind", "method"}, {"method", "DeleteObject"}, {"returnValue", 0}});
    // Uses the partition without a volume, so no lock or dismount can fail first.
    auto claimed = DeletePartition(request(kE));
    ASSERT_FALSE(claimed);
    // A return value of 0 is not enough: the partitions are listed again afterwards, and the one
    // that should be gone is still at its old place.
    EXPECT_EQ(claimed.error().text(), "postflight partition still exists");
}

TEST_F(DeleteExtend, PostCheckComparesOnlyOffsetAndSize) {
    // Another partition now sits where the deleted one was.
    AfterDeletePlatform ghost(machine(), AfterDeletePlatform::Mode::GhostPartition, kE);
    // Bound before the request is built, so the wrapper can see the partition's row while it still
    // exists. After the delete that row comes back under another GUID, still at 21 MiB and 8 MiB
    // long.
    bindInstead(ghost);
    auto result = DeletePartition(request(kE));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "postflight partition still exists");
}

TEST_F(DeleteExtend, PostCheckQueryFailureIsReported) {
    AfterDeletePlatform failing(machine(), AfterDeletePlatform::Mode::FailPartitionQueries, kD);
    bindInstead(failing);
    // The delete itself goes through here. Losing the query that should confirm it still makes the
    // whole call an error, since the outcome is then unknown.
    auto result = DeletePartition(request(kD));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "postflight query partitions: ExecQuery: Generic failure (0x80041001)");
    const std::vector<std::string> c = changes();
    EXPECT_NE(std::find(c.begin(), c.end(), "volume.unlock"), c.end()) << "the lock is not left held";
    // The last event is a completed delete, so a caller that gets this error must not assume the
    // partition is still there.
    EXPECT_EQ(c.back(), "partition.delete");
}

TEST_F(DeleteExtend, ExtendsToExactlyTheSupportedMaximum) {
    const MSFTPartitionInfo f = partition(kF).value();
    const PartitionSupportedSize supported = QueryPartitionSupportedSizeByOle(0, 6).value();
    // Guards the test itself: with no free space after the partition, the maximum would equal the
    // current 8 MiB and the extend would be refused as no growth.
    ASSERT_GT(supported.SizeMax, 8 * MiB);

    // The upper bound is inclusive, so a target equal to SizeMax is accepted; one byte more is
    // refused in the next test.
    auto result = ExtendPartitionToSize(f, supported.SizeMax);
    ASSERT_TRUE(result) << result.error().text();
    // The growth is the final size less the original 8 MiB, and the range the target was judged
    // against is returned along with it.
    ExtendPartitionResult want{0, 6, kF, 8 * MiB, supported.SizeMax, supported.SizeMax - 8 * MiB, supported};
    EXPECT_EQ(*result, want);
    EXPECT_EQ(toJson(*result),
              format(R"({"diskNumber":0,"partitionNumber":6,"partitionGUID":"%s","originalSize":8388608,)"
                     R"("finalSize":%d,"extendBytes":%d,"supportedSize":{"SizeMin":%d,"SizeMax":%d,"ReturnCode":0,)"
                     R"("ExtendedStatus":""}})",
                     kF, supported.SizeMax, supported.SizeMax - 8 * MiB, supported.SizeMin, supported.SizeMax));
    // The size is read back from the disk, so a result that only repeats the target would not
    // pass.
    EXPECT_EQ(partition(kF)->Size, supported.SizeMax);
    EXPECT_TRUE(lab::verifyLab(dir()));
}

TEST_F(DeleteExtend, ExtendRefusalsChangeNothing) {
    const MSFTPartitionInfo f = partition(kF).value();
    // Read from the provider, so the expected messages follow whatever range the lab computes.
    const uint64_t max = QueryPartitionSupportedSizeByOle(0, 6).value().SizeMax;
    const uint64_t min = QueryPartitionSupportedSizeByOle(0, 6).value().SizeMin;
    struct Case {
        uint64_t target;
        std::string error;
    };
    // A target equal to the current size is refused just like a smaller one: 8 MiB against 8 MiB
    // is no growth. Above the maximum, a single byte and a whole 4096-byte sector are both
    // refused, so the target is not rounded down to fit.
    const Case cases[] = {
        {8 * MiB, format("target size %d must be larger than current size %d", 8 * MiB, 8 * MiB)},
        {4 * MiB, format("target size %d must be larger than current size %d", 4 * MiB, 8 * MiB)},
        {max + 1, format("target size %d is outside supported range [%d, %d]", max + 1, min, max)},
        {max + 4096, format("target size %d is outside supported range [%d, %d]", max + 4096, min, max)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto result = ExtendPartitionToSize(f, c.target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
    // Neither the size nor the event list may show a trace of the refused targets.
    EXPECT_EQ(partition(kF)->Size, 8 * MiB);
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(DeleteExtend, ExtendFollowsThePartitionAfterADelete) {
    // Recorded before the delete renumbers it (6 becomes 5).
    const MSFTPartitionInfo recorded = partition(kF).value();
    // Removing partition 5 moves the recorded partition from number 6 to 5, while its offset, size
    // and GUID stay as they were.
    ASSERT_TRUE(DeletePartition(request(kE)));

    auto result = ExtendPartitionToSize(recorded, 12 * MiB);
    ASSERT_TRUE(result) << result.error().text();
    // The stale number 6 in the record does not prevent the match, and the result reports the
    // current number.
    EXPECT_EQ(result->PartitionNumber, 5u);
    EXPECT_EQ(result->OriginalSize, 8 * MiB);
    // From 8 to 12 MiB is a growth of 4 MiB.
    EXPECT_EQ(result->ExtendBytes, 4 * MiB);
    EXPECT_EQ(partition(kF)->Size, 12 * MiB);

    // Its size is what it is now: a record of the old size no longer matches.
    auto stale = ExtendPartitionToSize(recorded, 16 * MiB);
    ASSERT_FALSE(stale);
    // The record says 8 MiB but the partition now has 12, so the lookup fails before the new
    // target is considered. A caller that extends twice has to read the partition again in
    // between.
    EXPECT_EQ(stale.error().text(), "partition not found by runtime identity");
}

TEST_F(DeleteExtend, ProviderFailuresOfAnExtend) {
    const MSFTPartitionInfo f = partition(kF).value();
    // The supported range can still be read, so this request gets as far as Resize before it is
    // refused.
    addFault({{"kind", "method"}, {"method", "Resize"}, {"returnValue", 4}, {"extendedStatus", "in use"}});
    auto refused = ExtendPartitionToSize(f, 12 * MiB);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Resize failed, returnCode=4, extendedStatus=in use");

    // Replacing the Resize fault moves the failure to the range query, which comes first. The
    // prefix checked below tells the two steps apart.
    editLab([](nlohmann::json& j) {
        j["faults"][0] = {{"kind", "method"}, {"method", "GetSupportedSize"}, {"error", "RPC server unavailable"}};
    });
    auto query = ExtendPartitionToSize(f, 12 * MiB);
    ASSERT_FALSE(query);
    EXPECT_TRUE(query.error().text().starts_with("query partition supported size: ")) << query.error().text();
    EXPECT_EQ(partition(kF)->Size, 8 * MiB);
}

// These lower-level functions take the partition as it was read, so each has to refuse one that
// lacks a field it needs.
TEST_F(DeleteExtend, IncompleteLivePartitionsAreRefused) {
    const MSFTPartitionInfo f = partition(kF).value();
    struct Case {
        const char* name;
        std::function<void(MSFTPartitionInfo&)> change;
        const char* error;
    };
    // A size of 0 is treated exactly like an absent one.
    const Case cases[] = {
        {"no disk number", [](auto& p) { p.DiskNumber.reset(); }, "partition disk number is empty"},
        {"no partition number", [](auto& p) { p.PartitionNumber.reset(); }, "partition number is empty"},
        {"no size", [](auto& p) { p.Size.reset(); }, "partition size is empty"},
        {"zero size", [](auto& p) { p.Size = 0; }, "partition size is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MSFTPartitionInfo p = f;
        c.change(p);
        // The last argument is the growth, here 12 - 8 = 4 MiB, and it is consistent with the
        // target so that the missing field is the only thing wrong.
        EXPECT_EQ(extendPartitionToSize(p, 12 * MiB, 4 * MiB).error().text(), c.error);
    }
    // All fields are present this time, and the refusal comes from a growth of 0.
    EXPECT_EQ(extendPartitionToSize(f, 8 * MiB, 0).error().text(),
              format("target size %d must be larger than current size %d", 8 * MiB, 8 * MiB));

    MSFTPartitionInfo noDisk = f, noNumber = f;
    noDisk.DiskNumber.reset();
    noNumber.PartitionNumber.reset();
    // Without both numbers the partition's volume cannot be looked up, so the refusal comes before
    // any volume is opened.
    EXPECT_EQ(lockAndDismountDeleteVolume(noDisk).error().text(), "partition disk number is empty");
    EXPECT_EQ(lockAndDismountDeleteVolume(noNumber).error().text(), "partition number is empty");
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
