// The provider's partition methods on a lab: the real call sequence through
// the automation seam, the lab changing its images, and, through a
// forwarding wrapper, the answers a lab does not give on its own.
#include <gtest/gtest.h>

#include "internal/engine/v1/msft_partition.h"
#include "internal/engine/v1/partition_methods.h"
#include "tests/engine/lab_fixture.h"

namespace orlix::engine {
namespace {
namespace ORLIX_UNITY_ID {

using platform::Variant;
using platform::VarType;

constexpr uint64_t MiB = 1024 * 1024;

// The layout fixes the numbers used below: partition 1 is the system one, partition 2 is D with 8
// of its 24 MiB used, and partition 3 is E, directly behind D. D can therefore shrink to 8 MiB but
// cannot grow past 24 MiB while E is there.
constexpr std::string_view kRecipe = R"({
  "machine": {"winpe": true},
  "disks": [{"size": "64MiB", "partitions": [
    {"type": "efi", "size": "8MiB", "content": "none", "flags": {"isSystem": true}},
    {"type": "basic", "size": "24MiB", "guid": "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
     "volume": {"letter": "D", "usedBytes": "8MiB"}},
    {"type": "basic", "size": "8MiB", "guid": "{11111111-2222-3333-4444-555555555555}",
     "volume": {"letter": "E", "usedBytes": "1MiB"}}
  ]}]
})";

// Every object it hands out forwards to the lab's object; `onGet` may answer
// a property read instead.
struct Hooks {
    // Shared by the wrappers through a reference, so a test can read the counts and change the
    // answers after the platform has been bound.
    int initialized = 0;
    int uninitialized = 0;
    int created = 0;
    // Two layers: no value means the lab's own answer is used, while a held `Result` replaces it
    // and may itself be a success or an error.
    std::optional<Result<platform::ComInit>> initAnswer;
    // Returning `nullopt` lets the read go on to the lab. A returned `Result` ends it, so a hook
    // can fake a failed read as well as a value.
    std::function<std::optional<Result<Variant>>(std::string_view)> onGet;
};

// Objects are wrapped on the way out and unwrapped on the way in. That keeps the hook in force on
// objects reached through other objects, such as the result of a method call, while the lab gets
// back its own objects. The `Hooks` must outlive every wrapper, as they are held by reference.
class WrappedObject : public platform::AutomationObject {
public:
    WrappedObject(std::shared_ptr<platform::AutomationObject> inner, Hooks& hooks)
        : inner_(std::move(inner)), hooks_(hooks) {}
    Result<Variant> get(std::string_view property) override {
        // The hook sees the property name but not the object, so an answer for "SizeMin" applies
        // to whichever wrapped object is asked for it.
        if (hooks_.onGet)
            if (auto answer = hooks_.onGet(property)) return *answer;
        return wrap(inner_->get(property));
    }
    Status put(std::string_view property, const Variant& value) override {
        // The value may be an object that was handed out wrapped; the lab is given the one it
        // created.
        return inner_->put(property, unwrap(value));
    }
    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override {
        std::vector<Variant> inner;
        for (const auto& a : args) inner.push_back(unwrap(a));
        return wrap(inner_->call(method, inner));
    }
    Result<std::optional<Variant>> next() override {
        auto n = inner_->next();
        // An error and the end of the enumeration both pass through unchanged. Otherwise `**n` is
        // the item, reached through the `Result` and then the `optional`.
        if (!n || !*n) return n;
        return std::optional<Variant>(TRY(wrap(**n)));
    }

    // Errors, plain values and null object pointers come back as they are, so a caller can still
    // test for null.
    Result<Variant> wrap(Result<Variant> v) {
        if (!v) return v;
        if (auto* o = std::get_if<std::shared_ptr<platform::AutomationObject>>(&v->payload); o && *o)
            v->payload = std::shared_ptr<platform::AutomationObject>(std::make_shared<WrappedObject>(*o, hooks_));
        return v;
    }
    // Takes off one layer. Objects of another class, and null pointers, fail the cast and stay
    // unchanged.
    static Variant unwrap(Variant v) {
        if (auto* o = std::get_if<std::shared_ptr<platform::AutomationObject>>(&v.payload))
            if (auto* w = dynamic_cast<WrappedObject*>(o->get())) v.payload = w->inner_;
        return v;
    }

private:
    std::shared_ptr<platform::AutomationObject> inner_;
    Hooks& hooks_;
};

class WrappedAutomation : public platform::Automation {
public:
    WrappedAutomation(platform::Automation& inner, Hooks& hooks) : inner_(inner), hooks_(hooks) {}
    Result<platform::ComInit> initialize() override {
        ++hooks_.initialized;
        // The lab's runtime is initialised either way, so an "already
        // initialised" answer still leaves a usable runtime behind.
        auto inner = inner_.initialize();
        if (!hooks_.initAnswer) return inner;
        // A caller told that initialisation failed will not uninitialise, so the lab's successful
        // one is undone here. The call goes straight to `inner_`, which keeps it out of the
        // `uninitialized` count that tests use to judge the caller.
        if (inner && !*hooks_.initAnswer) inner_.uninitialize();
        return *hooks_.initAnswer;
    }
    void uninitialize() override {
        ++hooks_.uninitialized;
        inner_.uninitialize();
    }
    Result<std::shared_ptr<platform::AutomationObject>> createObject(std::string_view progId) override {
        // Counts attempts, including those that fail or yield null.
        ++hooks_.created;
        auto o = TRY(inner_.createObject(progId));
        if (!o) return o;
        return std::shared_ptr<platform::AutomationObject>(std::make_shared<WrappedObject>(o, hooks_));
    }

private:
    platform::Automation& inner_;
    Hooks& hooks_;
};

class WrappedPlatform : public test::ForwardingPlatform {
public:
    using ForwardingPlatform::ForwardingPlatform;
    platform::Automation& automation() override { return automation_; }
    Hooks hooks;

private:
    // Built from `inner_`, which the base class has already set up, and bound to this object's own
    // `hooks`. A copy of the platform would still refer to the hooks of the original.
    WrappedAutomation automation_{inner_.automation(), hooks};
};

class PartitionMethods : public test::LabTest {
protected:
    void SetUp() override {
        makeLab(kRecipe);
        // Needs the lab made just before, since the wrapper is built around `machine()`. From
        // `bindInstead` on, the functions under test reach the lab through the wrapper.
        wrapped = std::make_unique<WrappedPlatform>(machine());
        bindInstead(*wrapped);
    }
    Hooks& hooks() { return wrapped->hooks; }
    // Answers reads of `property` with `value`.
    void answer(std::string property, Variant value) {
        // Replaces the whole hook, so one property at a time can be answered this way and an
        // earlier answer is lost. Name and value are captured by copy because the hook runs after
        // this call has returned.
        hooks().onGet = [property, value](std::string_view p) -> std::optional<Result<Variant>> {
            if (p == property) return Result<Variant>(value);
            return std::nullopt;
        };
    }
    std::unique_ptr<WrappedPlatform> wrapped;
};

TEST_F(PartitionMethods, SupportedSizeResizeAndDelete) {
    // The minimum is D's 8 MiB of used data, and the maximum is its present size, because E begins
    // where D ends.
    auto supported = QueryPartitionSupportedSizeByOle(0, 2);
    ASSERT_TRUE(supported) << supported.error().text();
    EXPECT_EQ(supported->SizeMin, 8 * MiB);
    EXPECT_EQ(supported->SizeMax, 24 * MiB);
    EXPECT_EQ(supported->ReturnCode, 0u);

    ASSERT_TRUE(ResizePartition(0, 2, 16 * MiB));
    EXPECT_EQ(queryPartitionByNumber(0, 2).value().Size, 16 * MiB);
    // The maximum is still 24 MiB after shrinking to 16: the 8 MiB given up lie between D and E,
    // and D can take them back.
    EXPECT_EQ(QueryPartitionSupportedSizeByOle(0, 2).value().SizeMax, 24 * MiB);

    ASSERT_TRUE(deletePartitionObject(0, 3));
    EXPECT_EQ(QueryPartitionsByDiskNumber(0).value().size(), 2u);
    EXPECT_TRUE(lab::verifyLab(dir()));
    // Every call balanced its runtime initialisation.
    EXPECT_EQ(hooks().initialized, 4);
    // The four are two size queries, one resize and one delete. The lookups by number and by disk
    // add nothing to the count.
    EXPECT_EQ(hooks().uninitialized, 4);
}

TEST_F(PartitionMethods, ProviderRefusals) {
    // 4 MiB is below the 8 MiB minimum. The size is read again afterwards to show that the refused
    // resize left the partition at 24 MiB.
    auto tooSmall = ResizePartition(0, 2, 4 * MiB);
    ASSERT_FALSE(tooSmall);
    EXPECT_TRUE(tooSmall.error().text().starts_with("Resize failed, returnCode=")) << tooSmall.error().text();
    EXPECT_EQ(queryPartitionByNumber(0, 2).value().Size, 24 * MiB);

    // Partition 1 carries the recipe's `isSystem` flag, and the lab refuses to delete it with code
    // 4.
    auto system = deletePartitionObject(0, 1);
    ASSERT_FALSE(system);
    EXPECT_TRUE(system.error().text().starts_with("DeleteObject failed, returnCode=4, extendedStatus="))
        << system.error().text();

    EXPECT_EQ(ResizePartition(0, 9, 8 * MiB).error().text(), "partition 9 on disk 0 was not found");
    // Disk 3 does not exist either, yet the message is the one for a missing partition; callers
    // get no separate disk error.
    EXPECT_EQ(QueryPartitionSupportedSizeByOle(3, 1).error().text(), "partition 1 on disk 3 was not found");
}

// Zero is turned down before the runtime is initialised, so both counters stay at 0.
TEST_F(PartitionMethods, ResizeToZeroMakesNoAutomationCall) {
    EXPECT_EQ(ResizePartition(0, 2, 0).error().text(), "resize size cannot be zero");
    EXPECT_EQ(hooks().initialized, 0);
    EXPECT_EQ(hooks().created, 0);
}

TEST_F(PartitionMethods, AlreadyInitialisedRuntimeStillBalances) {
    // "Already initialised" is a success in COM and still has to be paired with an uninitialise,
    // hence the count of 1.
    hooks().initAnswer = Result<platform::ComInit>(platform::ComInit::AlreadyInitialized);
    auto supported = QueryPartitionSupportedSizeByOle(0, 2);
    ASSERT_TRUE(supported) << supported.error().text();
    EXPECT_EQ(hooks().uninitialized, 1);

    // A failed initialisation must not be paired. The count therefore stays at 1 from the first
    // query, and a 2 would mean that the caller released a runtime it never obtained.
    hooks().initAnswer = Result<platform::ComInit>(fail(Error::make("RPC_E_CHANGED_MODE")));
    auto refused = QueryPartitionSupportedSizeByOle(0, 2);
    EXPECT_EQ(refused.error().text(), "initialize COM failed: RPC_E_CHANGED_MODE");
    EXPECT_EQ(hooks().created, 1);  // nothing created after the refusal
    EXPECT_EQ(hooks().uninitialized, 1);
}

TEST_F(PartitionMethods, DeleteAcceptsCode42000) {
    // The faked code replaces the outcome but leaves partition 3 in place, which is why the same
    // partition can be the target again below.
    addFault({{"kind", "method"}, {"method", "DeleteObject"}, {"returnValue", 42000}});
    EXPECT_TRUE(deletePartitionObject(0, 3));
    editLab([](nlohmann::json& j) {
        j["faults"][0]["returnValue"] = 1;
        j["faults"][0]["extendedStatus"] = "busy";
    });
    EXPECT_EQ(deletePartitionObject(0, 3).error().text(), "DeleteObject failed, returnCode=1, extendedStatus=busy");
    editLab([](nlohmann::json& j) {
        // With `error` the call itself fails, instead of completing with a nonzero code. The text
        // then begins with "invoke DeleteObject failed" and has no return code.
        j["faults"][0] = {{"kind", "method"}, {"method", "DeleteObject"}, {"error", "RPC failure"}};
    });
    auto failed = deletePartitionObject(0, 3);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("invoke DeleteObject failed: ")) << failed.error().text();
}

TEST_F(PartitionMethods, ReturnValueForms) {
    struct Case {
        const char* name;
        Variant value;
        const char* wantError;  // empty: success
    };
    // A return code is cut to its low 32 bits: 0x100000000 becomes 0 and counts as success,
    // 0x100000005 becomes 5. Text is trimmed and parsed as a number. A flag or a real is refused
    // by its type, even when its value is false or 0.
    const Case cases[] = {
        {"text zero with spaces", Variant::text(" 0 "), ""},
        {"above 32 bits, low bits zero", Variant::unsignedOf(VarType::UI8, 0x100000000ull), ""},
        {"above 32 bits, low bits set", Variant::unsignedOf(VarType::UI8, 0x100000005ull),
         "GetSupportedSize failed, returnCode=5, extendedStatus="},
        {"text not a number", Variant::text("zero"),
         "convert \"zero\" to uint64 failed: parse \"zero\": invalid syntax"},
        {"flag", Variant::boolean(false), "unsupported WMI value type VT_BOOL"},
        {"real", Variant::real(VarType::R8, 0), "unsupported WMI value type VT_R8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("ReturnValue", c.value);
        auto got = QueryPartitionSupportedSizeByOle(0, 2);
        if (*c.wantError == 0)
            EXPECT_TRUE(got) << got.error().text();
        else
            EXPECT_EQ(got.error().text(), c.wantError);
    }
}

TEST_F(PartitionMethods, SizeReadErrors) {
    // A negative size is an error; a plain cast would turn -1 into 18446744073709551615.
    answer("SizeMin", Variant::signedOf(VarType::I8, -1));
    EXPECT_EQ(QueryPartitionSupportedSizeByOle(0, 2).error().text(), "negative value -1 cannot convert to uint64");

    // Two reads fail at once, but the return code is still the lab's success. The unreadable
    // status therefore plays no part, and the error names `SizeMax` alone.
    hooks().onGet = [](std::string_view p) -> std::optional<Result<Variant>> {
        if (p == "SizeMax") return Result<Variant>(fail(Error::make("DISP_E_UNKNOWNNAME")));
        if (p == "ExtendedStatus") return Result<Variant>(fail(Error::make("ignored")));
        return std::nullopt;
    };
    auto err = QueryPartitionSupportedSizeByOle(0, 2);
    EXPECT_EQ(err.error().text(), "read SizeMax failed: DISP_E_UNKNOWNNAME");
}

TEST_F(PartitionMethods, ExtendedStatusInAnyForm) {
    // The fault stays active for all three resizes, so the return code is 4 each time and just the
    // way the status is read changes.
    addFault({{"kind", "method"}, {"method", "Resize"}, {"returnValue", 4}, {"extendedStatus", "not enough room"}});
    EXPECT_EQ(ResizePartition(0, 2, 16 * MiB).error().text(),
              "Resize failed, returnCode=4, extendedStatus=not enough room");
    // A status that cannot be read leaves the text empty; a number is shown as one.
    hooks().onGet = [](std::string_view p) -> std::optional<Result<Variant>> {
        if (p == "ExtendedStatus") return Result<Variant>(fail(Error::make("no status")));
        return std::nullopt;
    };
    EXPECT_EQ(ResizePartition(0, 2, 16 * MiB).error().text(), "Resize failed, returnCode=4, extendedStatus=");
    answer("ExtendedStatus", Variant::signedOf(VarType::I4, 42));
    EXPECT_EQ(ResizePartition(0, 2, 16 * MiB).error().text(), "Resize failed, returnCode=4, extendedStatus=42");
    // None of the three failed calls may have changed the partition.
    EXPECT_EQ(queryPartitionByNumber(0, 2).value().Size, 24 * MiB);
}

TEST(GetDispatchString, RendersEveryValueKind) {
    // Returns `v` for whatever property is asked, so the name "X" below has no meaning and just
    // the conversion is tested.
    struct Fixed : platform::AutomationObject {
        Variant v;
        Result<Variant> get(std::string_view) override { return v; }
        Status put(std::string_view, const Variant&) override { return ok(); }
        Result<Variant> call(std::string_view, const std::vector<Variant>&) override { return Variant{}; }
        Result<std::optional<Variant>> next() override { return std::optional<Variant>(); }
    } o;
    // Empty and null both give empty text, and text keeps its spaces. The largest 64-bit value
    // must print unsigned, not as -1, and a list is put in brackets with spaces between its items.
    const std::pair<Variant, std::string> cases[] = {
        {Variant{}, ""},
        {Variant::null(), ""},
        {Variant::text(" as is "), " as is "},
        {Variant::signedOf(VarType::I4, -7), "-7"},
        {Variant::unsignedOf(VarType::UI8, 18446744073709551615ull), "18446744073709551615"},
        {Variant::boolean(true), "true"},
        {Variant::real(VarType::R8, 1.5), "1.5"},
        {Variant::texts({"a", "b"}), "[a b]"},
    };
    for (const auto& [v, want] : cases) {
        o.v = v;
        EXPECT_EQ(getDispatchString(o, "X").value(), want);
    }
    // The 32-bit reader keeps the low half, 7, without an error, while the 64-bit reader returns
    // the whole value. Sizes need the second one.
    o.v = Variant::unsignedOf(VarType::UI8, 0x1'0000'0007ull);
    EXPECT_EQ(getDispatchUint32(o, "X").value(), 7u);
    EXPECT_EQ(getDispatchUint64(o, "X").value(), 0x1'0000'0007ull);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::engine
