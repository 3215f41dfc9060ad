// The provider's partition methods reached as the program reaches them:
// SWbemLocator → ConnectServer → ExecQuery → _NewEnum → next → Methods_ …
// ExecMethod_. Changes land in both GPT copies, which sgdisk accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/base/gpt_codec.h"
#include "tests/lab/lab_fixture.h"

namespace orlix::lab::test {
namespace {
namespace ORLIX_UNITY_ID {

using platform::AutomationObject;
using platform::Variant;
using platform::VarType;
using Object = std::shared_ptr<AutomationObject>;

// Drives the lab's partition methods through the scripting objects and then reads the raw image to
// see what reached the disk. SetUp opens a lab and starts automation; supported, resize and remove
// each look up a new partition instance on disk 0, call one method and condense the answer into an
// Outcome. entryIn and gptBytes go round those objects and read the image file, so a method that
// only reported success would be caught.
constexpr uint64_t MiB = 1024 * 1024;

// Gives null when the payload is not an object; outcome() checks for that before it reads any
// property.
Object objectOf(const Variant& v) {
    auto* o = std::get_if<Object>(&v.payload);
    return o ? *o : nullptr;
}

// The lab's valueStyle option changes how numbers are delivered, so unsigned, signed and text
// forms are all accepted: the text "50331648" becomes 48 MiB. Anything else records a failure and
// returns the largest value.
uint64_t num(const Variant& v) {
    if (auto* u = std::get_if<uint64_t>(&v.payload)) return *u;
    if (auto* s = std::get_if<int64_t>(&v.payload)) return static_cast<uint64_t>(*s);
    if (auto* t = std::get_if<std::string>(&v.payload)) return std::stoull(*t);
    ADD_FAILURE() << "not a number: " << platform::varTypeName(v.type);
    return ~0ull;
}

struct Outcome {
    // Starts at a value that no test expects, so an answer that was never filled in cannot pass
    // for success, which is 0.
    uint64_t returnValue = ~0ull;
    std::string extendedStatus;
    uint64_t sizeMin = 0, sizeMax = 0;
};

class PartitionMethods : public LabTest {
protected:
    // The lab has to be bound as the platform first, because automation is reached through the
    // platform.
    void SetUp() override {
        makeLab(shippedRecipe("free_space"));
        ASSERT_TRUE(platform::platform().automation().initialize());
    }
    // Automation is shut down while the lab is still open; the base TearDown then destroys the lab
    // that provides it.
    void TearDown() override {
        platform::platform().automation().uninitialize();
        LabTest::TearDown();
    }

    // The partition instance, found as the program finds it.
    Result<Object> instance(uint32_t disk, uint32_t part) {
        auto& a = platform::platform().automation();
        Object locator = TRY(a.createObject("WbemScripting.SWbemLocator"));
        Object services = objectOf(TRY(
            locator->call("ConnectServer", {Variant::text("."), Variant::text("ROOT\\Microsoft\\Windows\\Storage")})));
        Object set = objectOf(TRY(services->call(
            "ExecQuery",
            {Variant::text(
                format("SELECT * FROM MSFT_Partition WHERE DiskNumber = %d AND PartitionNumber = %d", disk, part))})));
        Variant en = TRY(set->get("_NewEnum"));
        EXPECT_EQ(en.type, VarType::Unknown);
        auto item = TRY(objectOf(en)->next());
        // An empty result set becomes an error, which the delete test uses to show that partition
        // 3 is gone.
        if (!item) return fail(Error::make("no instance"));
        return objectOf(*item);
    }

    // ReturnValue and ExtendedStatus must be present in every answer, while the two sizes are
    // optional and stay 0 for methods without them. A null ExtendedStatus leaves the text empty.
    Outcome outcome(const Variant& out) {
        Object o = objectOf(out);
        EXPECT_NE(o, nullptr);
        Outcome r;
        if (!o) return r;
        r.returnValue = num(*o->get("ReturnValue"));
        Variant st = *o->get("ExtendedStatus");
        if (auto* t = std::get_if<std::string>(&st.payload)) r.extendedStatus = *t;
        if (auto mn = o->get("SizeMin")) r.sizeMin = num(*mn);
        if (auto mx = o->get("SizeMax")) r.sizeMax = num(*mx);
        return r;
    }

    Result<Outcome> supported(uint32_t part) {
        Object item = TRY(instance(0, part));
        return outcome(TRY(item->call("ExecMethod_", {Variant::text("GetSupportedSize")})));
    }
    // Input parameters are not built by hand: the method's InParameters definition spawns an
    // object, and Size is put into it. The variant is passed on with its type unchanged, so tests
    // can send unsigned, signed or text sizes.
    Result<Outcome> resize(uint32_t part, Variant size) {
        Object item = TRY(instance(0, part));
        Object methods = objectOf(TRY(item->get("Methods_")));
        Object method = objectOf(TRY(methods->call("Item", {Variant::text("Resize")})));
        Object def = objectOf(TRY(method->get("InParameters")));
        Object in = objectOf(TRY(def->call("SpawnInstance_", {})));
        TRY(in->put("Size", size));
        return outcome(TRY(item->call("ExecMethod_", {Variant::text("Resize"), Variant::object(in)})));
    }
    Result<Outcome> remove(uint32_t part) {
        Object item = TRY(instance(0, part));
        return outcome(TRY(item->call("ExecMethod_", {Variant::text("DeleteObject")})));
    }

    // The entry of a partition GUID in one GPT copy (header at `lba`).
    gpt::Entry entryIn(uint64_t lba, std::string_view guid) {
        // The header names the sector of its own entry array, so the same code reads the primary
        // copy at LBA 1 and the backup at kLastLba.
        std::string sector = readBytes(image(), lba * 512, 512);
        auto h = gpt::parseHeader(std::as_bytes(std::span(sector)), lba);
        EXPECT_TRUE(h);
        std::string array = readBytes(image(), h->partitionEntryLba * 512, h->arrayBytes());
        EXPECT_TRUE(gpt::checkArray(*h, std::as_bytes(std::span(array))));
        gpt::Guid want = *gpt::parseGuid(guid);
        for (const gpt::Entry& e : gpt::parseEntries(std::as_bytes(std::span(array)), 128))
            if (e.unique == want) return e;
        // A GUID that is not found gives a default entry, which the delete test expects to count
        // as unused.
        return {};
    }
    // Every sector a method may write: MBR, primary and backup GPT.
    std::string gptBytes() {
        // The first 34 sectors are the MBR, the primary header and 32 sectors of entries (128
        // entries of 128 bytes). The last 33 are the backup entries followed by the backup header.
        return readBytes(image(), 0, 34 * 512) + readBytes(image(), (kLastLba - 32) * 512, 33 * 512);
    }
    void expectSgdiskHappy() {
        ToolRun v = runTool("sgdisk -v " + image());
        EXPECT_NE(v.output.find("No problems found"), std::string::npos) << v.output;
        EXPECT_TRUE(verifyLab(dir())) << verifyLab(dir()).error().text();
    }

    // 256 MiB in 512-byte sectors is 524288, so the last LBA is 524287.
    static constexpr uint64_t kLastLba = 256 * MiB / 512 - 1;
    static constexpr std::string_view kC = "b2b2b2b2-0000-4000-8000-000000000002";
    static constexpr std::string_view kE = "b2b2b2b2-0000-4000-8000-000000000003";
};

TEST_F(PartitionMethods, SupportedSizeFollowsUsedBytesAndNeighbours) {
    auto c = supported(2);  // C: 96 MiB, 48 MiB used, E: right behind it
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->returnValue, 0u);
    EXPECT_EQ(c->sizeMin, 48 * MiB);
    EXPECT_EQ(c->sizeMax, 96 * MiB);
    auto e = supported(3);  // E: 40 MiB, then free space up to the last usable LBA
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sizeMin, 1 * MiB);
    // The last usable LBA is 524254, as the backup copy takes the 33 sectors after it. E: starts
    // at 153 MiB, which leaves 107986432 bytes, or 103 MiB less 33 sectors.
    EXPECT_EQ(e->sizeMax, (kLastLba - 33 + 1) * 512 - 153 * MiB);
}

TEST_F(PartitionMethods, ResizeRewritesBothCopies) {
    auto r = resize(3, Variant::unsignedOf(VarType::UI8, 100 * MiB));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->returnValue, 0u);
    // E: keeps its start at LBA 313344 and, with 100 MiB, ends at 518143. Both copies must agree.
    for (uint64_t lba : {uint64_t{1}, kLastLba}) {
        gpt::Entry e = entryIn(lba, kE);
        EXPECT_EQ(e.firstLba, 153 * MiB / 512);
        EXPECT_EQ(e.lastLba, 253 * MiB / 512 - 1);
    }
    expectSgdiskHappy();
    // Shrink C: to its minimum; its content (inside the used bytes) stays.
    auto s = resize(2, Variant::signedOf(VarType::I8, 48 * MiB));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->returnValue, 0u);
    // C: starts at 57 MiB, so 48 MiB ends it at LBA 215039.
    EXPECT_EQ(entryIn(kLastLba, kC).lastLba, (57 + 48) * MiB / 512 - 1);
    expectSgdiskHappy();
    bool logged = false;
    for (const std::string& line : machine().events()) logged |= line.find("\"partition.resize\"") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(PartitionMethods, ResizeOutOfRangeChangesNothing) {
    std::string before = gptBytes();
    struct Case {
        uint64_t size;
        uint64_t code;
    };
    // C: accepts 48 to 96 MiB, so 47 and 97 are out of range and give 4097. The third size is
    // within the range but not a whole number of sectors, and gives 5.
    const Case cases[] = {{47 * MiB, 4097}, {97 * MiB, 4097}, {48 * MiB + 100, 5}};
    for (const Case& c : cases) {
        auto r = resize(2, Variant::unsignedOf(VarType::UI8, c.size));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->returnValue, c.code) << c.size;
        EXPECT_FALSE(r->extendedStatus.empty());
    }
    // Compared before the text-sized resize below, which succeeds and does change the table.
    EXPECT_TRUE(gptBytes() == before);
    // A size handed over as text is read like the scripting layer reads it.
    auto t = resize(2, Variant::text("50331648"));
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->returnValue, 0u);
}

// A disk the provider shows read-only or offline takes no resize.
TEST_F(PartitionMethods, ResizeRefusesAReadOnlyOrOfflineDisk) {
    const std::string before = gptBytes();
    for (const char* flag : {"isReadOnly", "isOffline"}) {
        SCOPED_TRACE(flag);
        const std::filesystem::path config = std::filesystem::path(dir()) / "lab.json";
        nlohmann::json lab = nlohmann::json::parse(readBytes(config.string(), 0, std::filesystem::file_size(config)));
        lab["disks"][0]["isReadOnly"] = std::string_view(flag) == "isReadOnly";
        lab["disks"][0]["isOffline"] = std::string_view(flag) == "isOffline";
        std::ofstream(config) << lab.dump(2);
        auto r = resize(3, Variant::unsignedOf(VarType::UI8, 100 * MiB));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->returnValue, 4u);
        EXPECT_EQ(r->extendedStatus,
                  std::string_view(flag) == "isReadOnly" ? "The disk is read-only." : "The disk is offline.");
    }
    EXPECT_TRUE(gptBytes() == before);
}

TEST_F(PartitionMethods, DeleteClearsTheEntryAndRenumbers) {
    auto r = remove(2);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->returnValue, 0u);
    for (uint64_t lba : {uint64_t{1}, kLastLba}) EXPECT_FALSE(entryIn(lba, kC).used());
    expectSgdiskHappy();
    // E: is partition 2 now; the EFI system partition cannot be deleted.
    auto again = supported(2);
    ASSERT_TRUE(again);
    // The 1 MiB minimum identifies E:, since C: had 48 MiB under the same number.
    EXPECT_EQ(again->sizeMin, 1 * MiB);
    auto efi = remove(1);
    ASSERT_TRUE(efi);
    // The refusal arrives as a return value: the call itself succeeds.
    EXPECT_EQ(efi->returnValue, 4u);
    auto gone = instance(0, 3);
    ASSERT_FALSE(gone);
}

// A fault with a returnValue lets the call succeed and carry that code, while one with an error
// makes the call itself fail. The 20 MiB asked for lies within E:'s range, so the refusal can only
// come from the fault, and neither call may touch the partition tables.
TEST_F(PartitionMethods, FaultsAnswerOrFailTheCall) {
    addFault({{"kind", "method"}, {"method", "Resize"}, {"returnValue", 40002}, {"extendedStatus", "not enough room"}});
    addFault({{"kind", "method"}, {"method", "DeleteObject"}, {"error", "SWbemObjectEx: Generic failure"}});
    std::string before = gptBytes();
    auto r = resize(3, Variant::unsignedOf(VarType::UI8, 20 * MiB));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->returnValue, 40002u);
    EXPECT_EQ(r->extendedStatus, "not enough room");
    auto d = remove(3);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "SWbemObjectEx: Generic failure");
    EXPECT_TRUE(gptBytes() == before);
}

TEST_F(PartitionMethods, ValueStyleReachesOutParameters) {
    editLab([](nlohmann::json& j) { j["options"]["valueStyle"] = "text"; });
    Object item = *instance(0, 2);
    Object out = objectOf(*item->call("ExecMethod_", {Variant::text("GetSupportedSize")}));
    EXPECT_EQ(out->get("ReturnValue")->type, VarType::Bstr);
    EXPECT_EQ(std::get<std::string>(out->get("SizeMin")->payload), "50331648");
    editLab([](nlohmann::json& j) { j["options"]["valueStyle"] = "wmi"; });
    // The instance is fetched again after the option changes, so the second half does not depend
    // on what the earlier object holds.
    item = *instance(0, 2);
    out = objectOf(*item->call("ExecMethod_", {Variant::text("GetSupportedSize")}));
    EXPECT_EQ(out->get("ReturnValue")->type, VarType::I4);
    EXPECT_EQ(out->get("ExtendedStatus")->type, VarType::Null);
}

TEST_F(PartitionMethods, AutomationNeedsTheRuntimeAndKnownNames) {
    auto& a = platform::platform().automation();
    // The second initialize is paired with its own uninitialize, and the one from SetUp stays in
    // force: the next createObject complains about the name, not about a missing initialization.
    EXPECT_EQ(*a.initialize(), platform::ComInit::AlreadyInitialized);
    a.uninitialize();
    auto bad = a.createObject("WbemScripting.Nothing");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "CLSIDFromProgID: Invalid class string (0x800401f3)");
    Object item = *instance(0, 2);
    EXPECT_EQ(item->get("Colour").error().text(), "Colour: Unknown name. (0x80020006)");
    EXPECT_EQ(num(*item->get("Size")), 96 * MiB);
    // A thread that never initialised cannot create objects.
    std::string error;
    // Initialization counts per thread, so this one fails although the test's thread is set up.
    // The join must come before error is read, as the thread writes it by reference.
    std::thread([&] {
        auto o = platform::platform().automation().createObject("WbemScripting.SWbemLocator");
        error = o ? "" : o.error().text();
    }).join();
    EXPECT_EQ(error, "CoCreateInstance: CoInitialize has not been called. (0x800401f0)");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::lab::test
