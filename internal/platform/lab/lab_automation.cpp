/*
 * Answers late-bound WMI scripting calls from the lab's configuration and disk images.
 * LabAutomation counts runtime initialisations per thread and hands out a Locator, from which each
 * object creates the next: Services for a namespace, an ObjectSet for a query's rows, an
 * Enumerator over them, and an InstanceObject per row. Rows are copies taken when the query ran,
 * while ExecMethod_ reads the configuration again and passes the partition's GUID to the partition
 * methods. The objects that reach the lab keep a reference to one LabContext, which must outlive
 * them. Failures are errors whose text carries the HRESULT a script would see.
 */
#include "internal/platform/lab/lab_automation.h"

#include <charconv>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/lab/lab_wmi.h"
#include "internal/platform/lab/partition_methods.h"

namespace orlix::lab {

namespace {

using platform::AutomationObject;
using platform::Variant;
using platform::VarType;

// Objects that have no properties or methods besides those they override.
class BaseObject : public AutomationObject {
public:
    // Each call fails by default, so a derived object overrides just the names it answers and
    // sends the rest to unknownName.
    Result<Variant> get(std::string_view property) override { return fail(unknownName(property)); }
    Status put(std::string_view property, const Variant&) override { return fail(unknownName(property)); }
    Result<Variant> call(std::string_view method, const std::vector<Variant>&) override {
        return fail(unknownName(method));
    }
    Result<std::optional<Variant>> next() override {
        return fail(Error::make("IEnumVARIANT: No such interface supported (0x80004002)"));
    }
};

// Gives argument i as text, or the COM error for a missing or mistyped one; `call` is the prefix
// of the message. The type is tested before std::get, which throws when the payload holds
// something else.
Result<std::string> textArg(const std::vector<Variant>& args, size_t i, std::string_view call) {
    if (i >= args.size()) return fail(errorf("%s: Invalid number of parameters. (0x8002000e)", call));
    if (args[i].type != VarType::Bstr) return fail(errorf("%s: Type mismatch. (0x80020005)", call));
    return std::get<std::string>(args[i].payload);
}

// A Size argument as the scripting layer coerces it to uint64.
Result<uint64_t> sizeValue(const Variant& v) {
    auto mismatch = [] { return fail(Error::make("SWbemObject.Size: Type mismatch. (0x80020005)")); };
    if (const auto* u = std::get_if<uint64_t>(&v.payload)) return *u;
    if (const auto* s = std::get_if<int64_t>(&v.payload)) {
        // A negative number is refused before the cast, which would turn -1 into
        // 18446744073709551615 and ask for a huge partition.
        if (*s < 0) return mismatch();
        return static_cast<uint64_t>(*s);
    }
    if (const auto* t = std::get_if<std::string>(&v.payload)) {
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), n);
        // The digits must fill the whole text: "1048576" passes, while "", "-1", "0x10", "1048576
        // " and a number beyond 64 bits are mismatches.
        if (ec != std::errc() || p != t->data() + t->size()) return mismatch();
        return n;
    }
    return mismatch();
}

// What a provider method returned, read by property name. It keeps its own copy of the result and
// the value style in force when the method ran, so a later edit of lab.json does not change it.
class OutParams : public BaseObject {
public:
    OutParams(MethodResult r, ValueStyle style) : r_(std::move(r)), style_(style) {}
    Result<Variant> get(std::string_view property) override {
        if (equalFold(property, "ReturnValue")) return toVariant(CimValue::u32(r_.returnValue), style_);
        if (equalFold(property, "ExtendedStatus"))
            return r_.extendedStatus.empty() ? Variant::null() : Variant::text(r_.extendedStatus);
        // The size limits exist as properties only when the method set them; otherwise asking for
        // SizeMin or SizeMax ends as an unknown name.
        if (r_.sizeMin && equalFold(property, "SizeMin")) return toVariant(CimValue::u64(*r_.sizeMin), style_);
        if (r_.sizeMax && equalFold(property, "SizeMax")) return toVariant(CimValue::u64(*r_.sizeMax), style_);
        return fail(unknownName(property));
    }

private:
    MethodResult r_;
    ValueStyle style_;
};

// The parameters of a Resize call. Size is stored just as the caller put it; its type is checked
// later by sizeValue, when ExecMethod_ runs, so a bad value fails there and not at the assignment.
class InParams : public BaseObject {
public:
    Result<Variant> get(std::string_view property) override {
        if (equalFold(property, "Size")) return size_ ? *size_ : Variant::null();
        return fail(unknownName(property));
    }
    Status put(std::string_view property, const Variant& value) override {
        if (!equalFold(property, "Size")) return fail(unknownName(property));
        size_ = value;
        return ok();
    }
    const std::optional<Variant>& size() const { return size_; }

private:
    std::optional<Variant> size_;
};

// SpawnInstance_ makes a new InParams each time, so a Size put into one set of parameters does not
// show in another.
class InParamsDefinition : public BaseObject {
public:
    Result<Variant> call(std::string_view method, const std::vector<Variant>&) override {
        if (!equalFold(method, "SpawnInstance_")) return fail(unknownName(method));
        return Variant::object(std::make_shared<InParams>());
    }
};

class MethodInfo : public BaseObject {
public:
    explicit MethodInfo(std::string name) : name_(std::move(name)) {}
    Result<Variant> get(std::string_view property) override {
        if (equalFold(property, "Name")) return Variant::text(name_);
        if (equalFold(property, "InParameters")) {
            // Resize is the one method here with input parameters. The other two answer null,
            // which tells a caller that there is nothing to spawn.
            if (equalFold(name_, "Resize")) return Variant::object(std::make_shared<InParamsDefinition>());
            return Variant::null();
        }
        return fail(unknownName(property));
    }

private:
    std::string name_;
};

class MethodSet : public BaseObject {
public:
    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override {
        if (!equalFold(method, "Item")) return fail(unknownName(method));
        std::string name = TRY(textArg(args, 0, "SWbemMethodSet.Item"));
        // The object gets the spelling of this list, not the caller's: Item("resize") gives a
        // method whose Name is "Resize".
        for (std::string_view known : {"Resize", "GetSupportedSize", "DeleteObject"})
            if (equalFold(name, known)) return Variant::object(std::make_shared<MethodInfo>(std::string(known)));
        return fail(notFound("SWbemMethodSet.Item"));
    }
    Result<Variant> get(std::string_view property) override {
        // This count has to match the list in call(); a method added there needs it raised.
        if (equalFold(property, "Count")) return Variant::signedOf(VarType::I4, 3);
        return fail(unknownName(property));
    }
};

// One row of a query result. Its properties stay as they were at the query, even after a method
// has changed the partition; a fresh query shows the change.
class InstanceObject : public BaseObject {
public:
    InstanceObject(LabContext& ctx, Instance inst, ValueStyle style)
        : ctx_(ctx), inst_(std::move(inst)), style_(style) {}

    Result<Variant> get(std::string_view property) override {
        if (equalFold(property, "Methods_")) {
            // Only partitions have methods here; other classes answer null for Methods_ and an
            // invalid method error for ExecMethod_.
            if (inst_.className != "MSFT_Partition") return Variant::null();
            return Variant::object(std::make_shared<MethodSet>());
        }
        if (const CimValue* v = inst_.find(property)) return toVariant(*v, style_);
        return fail(unknownName(property));
    }

    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override {
        if (!equalFold(method, "ExecMethod_")) return fail(unknownName(method));
        std::string name = TRY(textArg(args, 0, "SWbemObject.ExecMethod_"));
        if (inst_.className != "MSFT_Partition") return fail(Error::make("ExecMethod_: Invalid method (0x80041055)"));
        // Read at the call and not kept from the query, so a fault or style edited into lab.json
        // between the two takes effect.
        LabConfig config = TRY(ctx_.config());
        // Comes before the name is matched, so the stall fault is consulted for an unknown method
        // name as well.
        stallFault(config, ctx_, inst_.className, name);
        MethodResult r;
        if (equalFold(name, "GetSupportedSize")) {
            r = TRY(getSupportedSize(ctx_, config, inst_.partitionGuid));
        } else if (equalFold(name, "DeleteObject")) {
            r = TRY(deletePartition(ctx_, config, inst_.partitionGuid));
        } else if (equalFold(name, "Resize")) {
            // `in` stays null when the argument is missing, is no object, or is an object other
            // than InParams. All three then give the same invalid parameter error as a Size that
            // was not put or is empty.
            const InParams* in = nullptr;
            if (args.size() > 1)
                if (const auto* obj = std::get_if<std::shared_ptr<AutomationObject>>(&args[1].payload))
                    in = dynamic_cast<const InParams*>(obj->get());
            if (in == nullptr || !in->size() || in->size()->isNullOrEmpty())
                return fail(Error::make("ExecMethod_: Invalid method Parameter(s) (0x8004102f)"));
            // Converted before resizePartition is called, so a Size of the wrong type leaves the
            // partition untouched.
            uint64_t size = TRY(sizeValue(*in->size()));
            r = TRY(resizePartition(ctx_, config, inst_.partitionGuid, size));
        } else {
            return fail(Error::make("ExecMethod_: Invalid method (0x80041055)"));
        }
        // A method that ran and was refused is no error at this level: its code travels in
        // ReturnValue, and the caller has to read it. TRY passes on only the failures that yield
        // no result.
        return Variant::object(std::make_shared<OutParams>(std::move(r), config.valueStyle));
    }

private:
    LabContext& ctx_;
    Instance inst_;
    ValueStyle style_;
};

class Enumerator : public BaseObject {
public:
    explicit Enumerator(std::vector<Variant> items) : items_(std::move(items)) {}
    Result<std::optional<Variant>> next() override {
        // The end is a successful result holding an empty optional, which keeps it apart from a
        // failure. Further calls at the end answer the same.
        if (pos_ >= items_.size()) return std::optional<Variant>();
        return std::optional<Variant>(items_[pos_++]);
    }

private:
    std::vector<Variant> items_;
    size_t pos_ = 0;
};

class ObjectSet : public BaseObject {
public:
    explicit ObjectSet(std::vector<Variant> items) : items_(std::move(items)) {}
    Result<Variant> get(std::string_view property) override {
        if (equalFold(property, "_NewEnum")) {
            // Each request copies the items into a new Enumerator, so two loops over one set start
            // at the first row and do not disturb each other.
            Variant v = Variant::object(std::make_shared<Enumerator>(items_));
            // COM collections hand out their enumerator as VT_UNKNOWN, so the tag is changed while
            // the payload stays the object.
            v.type = VarType::Unknown;
            return v;
        }
        if (equalFold(property, "Count")) return Variant::signedOf(VarType::I4, static_cast<int64_t>(items_.size()));
        return fail(unknownName(property));
    }

private:
    std::vector<Variant> items_;
};

class Services : public BaseObject {
public:
    Services(LabContext& ctx, std::string ns) : ctx_(ctx), ns_(std::move(ns)) {}
    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override {
        if (equalFold(method, "ExecMethod")) return execStaticMethod(args);
        if (!equalFold(method, "ExecQuery")) return fail(unknownName(method));
        std::string wql = TRY(textArg(args, 0, "SWbemServices.ExecQuery"));
        // The query and the style of its rows use one snapshot, so an edit of lab.json meanwhile
        // cannot mix two configurations in a result.
        const LabContext::ConfigSnapshot snapshot = TRY(ctx_.configSnapshot());
        const LabConfig& config = *snapshot.config;
        std::vector<Instance> instances = TRY(runWql(ctx_, snapshot, ns_, wql));
        std::vector<Variant> items;
        for (Instance& inst : instances)
            items.push_back(
                Variant::object(std::make_shared<InstanceObject>(ctx_, std::move(inst), config.valueStyle)));
        return Variant::object(std::make_shared<ObjectSet>(std::move(items)));
    }

private:
    // The provider's one static method the program calls: a cache update,
    // which re-reads nothing here (the lab reads the images at every query,
    // unless a staleLayout fault keeps it behind).
    Result<Variant> execStaticMethod(const std::vector<Variant>& args) {
        // The object path comes first and the method name second. The namespace and class are
        // judged before the name, so a wrong path is reported even when the name is wrong too.
        std::string path = TRY(textArg(args, 0, "SWbemServices.ExecMethod"));
        std::string name = TRY(textArg(args, 1, "SWbemServices.ExecMethod"));
        if (!equalFold(ns_, "ROOT\\Microsoft\\Windows\\Storage") || !equalFold(path, "MSFT_StorageSetting"))
            return fail(Error::make("ExecMethod: Invalid object path (0x8004103a)"));
        if (!equalFold(name, "UpdateHostStorageCache"))
            return fail(Error::make("ExecMethod: Invalid method (0x80041055)"));
        LabConfig config = TRY(ctx_.config());
        ctx_.event("provider.cacheUpdate", {});
        return Variant::object(std::make_shared<OutParams>(MethodResult{}, config.valueStyle));
    }

    LabContext& ctx_;
    std::string ns_;
};

class Locator : public BaseObject {
public:
    explicit Locator(LabContext& ctx) : ctx_(ctx) {}
    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override {
        if (!equalFold(method, "ConnectServer")) return fail(unknownName(method));
        // Without arguments the connection goes to "." and root\cimv2, the defaults of the
        // scripting object.
        std::string server = args.empty() ? "." : TRY(textArg(args, 0, "SWbemLocator.ConnectServer"));
        std::string ns =
            args.size() < 2 ? std::string("root\\cimv2") : TRY(textArg(args, 1, "SWbemLocator.ConnectServer"));
        // Only this machine can be reached: ".", an empty name or localhost in any letter case.
        // Other names fail as an unreachable server does.
        if (server != "." && !server.empty() && !equalFold(server, "localhost"))
            return fail(Error::make("ConnectServer: The RPC server is unavailable. (0x800706ba)"));
        LabConfig config = TRY(ctx_.config());
        // Checked before Services is made, so a namespace that cannot be connected fails at
        // ConnectServer and not at the first query.
        TRY(connectNamespace(config, ns));
        return Variant::object(std::make_shared<Services>(ctx_, ns));
    }

private:
    LabContext& ctx_;
};

}  // namespace

Error unknownName(std::string_view name) { return errorf("%s: Unknown name. (0x80020006)", name); }

Result<platform::ComInit> LabAutomation::initialize() {
    std::lock_guard lock(mu_);
    // A thread not seen before starts at 0. Its first call answers Initialized and leaves 1; a
    // second answers AlreadyInitialized and leaves 2, so it takes two uninitialize calls to undo
    // them.
    int& n = initialized_[std::this_thread::get_id()];
    return n++ == 0 ? platform::ComInit::Initialized : platform::ComInit::AlreadyInitialized;
}

void LabAutomation::uninitialize() {
    std::lock_guard lock(mu_);
    auto it = initialized_.find(std::this_thread::get_id());
    // The entry has to go when the count reaches 0, because createObject asks only whether the
    // thread has one. A call without a matching initialize does nothing.
    if (it != initialized_.end() && --it->second <= 0) initialized_.erase(it);
}

Result<std::shared_ptr<platform::AutomationObject>> LabAutomation::createObject(std::string_view progId) {
    {
        // The lock covers just the lookup in the map; the object is made after it is released.
        std::lock_guard lock(mu_);
        if (!initialized_.count(std::this_thread::get_id()))
            return fail(Error::make("CoCreateInstance: CoInitialize has not been called. (0x800401f0)"));
    }
    if (!equalFold(progId, "WbemScripting.SWbemLocator"))
        return fail(Error::make("CLSIDFromProgID: Invalid class string (0x800401f3)"));
    return std::shared_ptr<platform::AutomationObject>(std::make_shared<Locator>(ctx_));
}

}  // namespace orlix::lab
