/*
 * Runs the storage provider's methods through WMI scripting objects. Each operation works inside a
 * named bound from providerBounds() and opens its own channel with withStorageServices; the
 * partition operations go one step further through withPartitionDispatch, which picks the instance
 * and hands it to a lambda. That lambda invokes the method and judges its output object with the
 * getDispatch readers. A call can therefore fail at three levels: a failed automation call, a
 * missing object where one was expected, or a return code that does not count as success.
 */
#include "internal/engine/v1/partition_methods.h"

#include <memory>
#include <vector>

#include "internal/base/text.h"
#include "internal/engine/v1/provider_bound.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/engine/v1/wmi_values.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

using platform::AutomationObject;
using platform::Variant;
using platform::VarType;

namespace {

// The object a variant carries (VT_DISPATCH or VT_UNKNOWN), or nullptr.
std::shared_ptr<AutomationObject> objectOf(const Variant& v) {
    // get_if gives null for any other payload type, and the stored pointer may itself be null, so
    // callers need only one null test for both cases. The returned shared_ptr is a further owner,
    // which keeps the object alive after the variant is gone.
    if (auto* o = std::get_if<std::shared_ptr<AutomationObject>>(&v.payload)) return *o;
    return nullptr;
}

}  // namespace

Result<uint64_t> getDispatchUint64(AutomationObject& object, std::string_view property) {
    auto value = object.get(property);
    if (!value) return fail(errorf("read %s failed: %w", property, value.error()));
    return variantValueToUint64(*value);
}

Result<uint32_t> getDispatchUint32(AutomationObject& object, std::string_view property) {
    auto value = TRY(getDispatchUint64(object, property));
    // The cast drops the high half: 4294967301 (2^32 + 5) comes back as 5.
    return static_cast<uint32_t>(value);
}

Result<std::string> getDispatchString(AutomationObject& object, std::string_view property) {
    auto value = object.get(property);
    if (!value) return fail(value.error());
    const Variant& v = *value;
    // Tested before the visit so that null and empty give "" and cannot end up in a branch that
    // prints a value or a type name.
    if (v.isNullOrEmpty()) return std::string();
    return std::visit(
        [&](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            // The branches are chosen at compile time for each payload type, because a branch such
            // as `return payload` would not compile for the others. A type without a text form
            // here falls through to its variant type name.
            if constexpr (std::same_as<T, std::string>)
                return payload;
            else if constexpr (std::same_as<T, int64_t> || std::same_as<T, uint64_t> || std::same_as<T, double> ||
                               std::same_as<T, bool>)
                return format("%v", payload);
            else if constexpr (std::same_as<T, std::vector<std::string>>) {
                // Elements are joined by single spaces inside brackets: "a" and "b" give "[a b]",
                // and an empty list gives "[]".
                std::string out = "[";
                for (size_t i = 0; i < payload.size(); ++i) out += (i ? " " : "") + payload[i];
                return out + "]";
            } else
                return platform::varTypeName(v.type);
        },
        v.payload);
}

namespace {

// Opens the channel to the storage namespace and runs `fn` on its services
// object, which is released when `fn` returns.
Status withStorageServices(const std::function<Status(AutomationObject& services)>& fn) {
    platform::Automation& automation = platform::platform().automation();
    // A failure here returns before the guard below exists, so uninitialize runs only after a
    // successful initialize, and then on every return path.
    auto init = automation.initialize();
    if (!init) return fail(errorf("initialize COM failed: %w", init.error()));
    // Declared first so it runs last, after every object below is released.
    struct Uninitialize {
        platform::Automation& automation;
        ~Uninitialize() { automation.uninitialize(); }
    } uninitialize{automation};

    auto created = automation.createObject(wbemLocatorProgID);
    if (!created) return fail(errorf("create SWbemLocator failed: %w", created.error()));
    std::shared_ptr<AutomationObject> locator = std::move(*created);
    // A call can succeed and still hand over no object. This case is tested separately because
    // there is no underlying error to wrap, and the next line would dereference null.
    if (!locator) return fail(Error::make("create SWbemLocator returned nil"));

    // "." names the local computer in WMI; the second argument is the namespace to connect to.
    auto connected =
        locator->call("ConnectServer", {Variant::text("."), Variant::text(std::string(storageWmiNamespace))});
    if (!connected) return fail(errorf("connect WMI namespace failed: %w", connected.error()));
    std::shared_ptr<AutomationObject> services = objectOf(*connected);
    if (!services) return fail(Error::make("connect WMI namespace returned no services object"));
    // The services object is lent by reference and stays owned by this frame. The status is built
    // before the locals are destroyed, so `fn` has finished with the channel when it is torn down.
    return fn(*services);
}

}  // namespace

Status withPartitionDispatch(uint32_t diskNumber, uint32_t partitionNumber, const PartitionAction& fn) {
    return withStorageServices([&](AutomationObject& services) -> Status {
        // Both values are integers, so the query needs no WQL escaping. Disk 0 and partition 2 end
        // it with "DiskNumber = 0 AND PartitionNumber = 2".
        const std::string query = format("SELECT * FROM MSFT_Partition WHERE DiskNumber = %d AND PartitionNumber = %d",
                                         diskNumber, partitionNumber);
        auto queried = services.call("ExecQuery", {Variant::text(query)});
        if (!queried) return fail(errorf("query MSFT_Partition instance failed: %w", queried.error()));
        std::shared_ptr<AutomationObject> objectSet = objectOf(*queried);
        if (!objectSet) return fail(Error::make("query MSFT_Partition instance returned no object set"));

        // _NewEnum is the standard automation property through which a collection hands out its
        // enumerator.
        auto newEnum = objectSet->get("_NewEnum");
        if (!newEnum) return fail(errorf("enumerate MSFT_Partition result failed: %w", newEnum.error()));
        std::shared_ptr<AutomationObject> enumerator = objectOf(*newEnum);
        if (!enumerator) return fail(Error::make("MSFT_Partition enumerator is nil"));

        auto element = enumerator->next();
        if (!element) return fail(errorf("read MSFT_Partition instance failed: %w", element.error()));
        // next() has three outcomes: an error, an empty optional at the end of the set, or an
        // element. An empty optional on this first call means that no partition has these numbers.
        // Later elements are not read.
        if (!*element) return fail(errorf("partition %d on disk %d was not found", partitionNumber, diskNumber));
        std::shared_ptr<AutomationObject> item = objectOf(**element);
        if (!item) return fail(Error::make("MSFT_Partition item dispatch is nil"));

        return fn(*item);
    });
}

Status UpdateHostStorageCache() {
    return withinBound<void>(providerBounds().method, "UpdateHostStorageCache", [] {
        // The method is called on the MSFT_StorageSetting class by name, through the services
        // object, so no instance has to be queried and no input parameters are passed.
        return withStorageServices([](AutomationObject& services) -> Status {
            auto outValue = services.call(
                "ExecMethod", {Variant::text("MSFT_StorageSetting"), Variant::text("UpdateHostStorageCache")});
            if (!outValue) return fail(errorf("invoke UpdateHostStorageCache failed: %w", outValue.error()));
            auto out = objectOf(*outValue);
            if (!out) return fail(Error::make("UpdateHostStorageCache returned no output parameters"));
            const uint32_t returnCode = TRY(getDispatchUint32(*out, "ReturnValue"));
            if (returnCode != 0) return fail(errorf("UpdateHostStorageCache failed, returnCode=%d", returnCode));
            return ok();
        });
    });
}

Status ResizePartition(uint32_t diskNumber, uint32_t partitionNumber, uint64_t size) {
    if (size == 0) return fail(Error::make("resize size cannot be zero"));
    // Resizing NTFS moves files: bounded generously, not like a quick call.
    return withinBound<void>(providerBounds().resize, "Resize", [=] {
        // `size` is captured by value at both lambda levels, so neither holds a reference to the
        // parameters of ResizePartition.
        return withPartitionDispatch(diskNumber, partitionNumber, [size](AutomationObject& item) -> Status {
            // Resize takes an argument, and ExecMethod_ expects it inside a parameter object. The
            // steps down to SpawnInstance_ build that object: method set, the Resize entry, its
            // InParameters definition, then a fresh instance of that definition.
            auto methodsValue = item.get("Methods_");
            if (!methodsValue) return fail(errorf("get method set failed: %w", methodsValue.error()));
            auto methods = objectOf(*methodsValue);
            if (!methods) return fail(Error::make("method set dispatch is nil"));

            auto methodValue = methods->call("Item", {Variant::text("Resize")});
            if (!methodValue) return fail(errorf("get Resize method metadata failed: %w", methodValue.error()));
            auto method = objectOf(*methodValue);
            if (!method) return fail(Error::make("Resize method metadata dispatch is nil"));

            auto definitionValue = method->get("InParameters");
            if (!definitionValue)
                return fail(errorf("get Resize input parameters definition failed: %w", definitionValue.error()));
            auto definition = objectOf(*definitionValue);
            if (!definition) return fail(Error::make("Resize input parameters definition dispatch is nil"));

            auto inValue = definition->call("SpawnInstance_", {});
            if (!inValue) return fail(errorf("spawn Resize input parameters failed: %w", inValue.error()));
            auto inParams = objectOf(*inValue);
            if (!inParams) return fail(Error::make("Resize input parameters dispatch is nil"));

            // Sent as an unsigned 64-bit value, since a size such as 107374182400 (100 GiB) does
            // not fit in 32 bits.
            if (auto put = inParams->put("Size", Variant::unsignedOf(VarType::UI8, size)); !put)
                return fail(errorf("set Resize size parameter failed: %w", put.error()));

            // Invoked on the partition instance itself, which selects the partition to resize; the
            // parameter object carries only the new size.
            auto outValue = item.call("ExecMethod_", {Variant::text("Resize"), Variant::object(inParams)});
            if (!outValue) return fail(errorf("invoke Resize failed: %w", outValue.error()));
            auto out = objectOf(*outValue);
            if (!out) return fail(Error::make("Resize returned no output parameters"));

            const uint32_t returnCode = TRY(getDispatchUint32(*out, "ReturnValue"));
            // The extended status only adds detail to the message, so a failure to read it becomes
            // "". ReturnValue has no such fallback: without it the outcome is unknown, and TRY
            // ends the call with the read error.
            const std::string extendedStatus = getDispatchString(*out, "ExtendedStatus").value_or("");
            if (returnCode != 0)
                return fail(errorf("Resize failed, returnCode=%d, extendedStatus=%s", returnCode, extendedStatus));
            return ok();
        });
    });
}

Result<PartitionSupportedSize> QueryPartitionSupportedSizeByOle(uint32_t diskNumber, uint32_t partitionNumber) {
    return withinBound<PartitionSupportedSize>(
        providerBounds().method, "GetSupportedSize", [=]() -> Result<PartitionSupportedSize> {
            // Lives in the bounded lambda, next to the partition action that fills it by
            // reference, and is copied out only after that action has returned.
            PartitionSupportedSize result;
            auto status =
                withPartitionDispatch(diskNumber, partitionNumber, [&result](AutomationObject& item) -> Status {
                    // GetSupportedSize is called without input parameters, so the parameter object
                    // that Resize has to build is not needed.
                    auto outValue = item.call("ExecMethod_", {Variant::text("GetSupportedSize")});
                    if (!outValue) return fail(errorf("invoke GetSupportedSize failed: %w", outValue.error()));
                    auto out = objectOf(*outValue);
                    if (!out) return fail(Error::make("GetSupportedSize returned no output parameters"));

                    // Both sizes and the return code must be read and converted before the code is
                    // judged; a failure in any of the three ends the call with that error.
                    const uint64_t sizeMin = TRY(getDispatchUint64(*out, "SizeMin"));
                    const uint64_t sizeMax = TRY(getDispatchUint64(*out, "SizeMax"));
                    const uint32_t returnCode = TRY(getDispatchUint32(*out, "ReturnValue"));
                    const std::string extendedStatus = getDispatchString(*out, "ExtendedStatus").value_or("");
                    if (returnCode != 0)
                        return fail(errorf("GetSupportedSize failed, returnCode=%d, extendedStatus=%s", returnCode,
                                           extendedStatus));
                    // Reached only with return code 0, which is why the third field can be a
                    // constant.
                    result = PartitionSupportedSize{sizeMin, sizeMax, 0, extendedStatus};
                    return ok();
                });
            // The action reports only success or failure, so the sizes are handed out only when
            // the whole chain succeeded.
            if (!status) return fail(status.error());
            return result;
        });
}

Status deletePartitionObject(uint32_t diskNumber, uint32_t partitionNumber) {
    return withinBound<void>(providerBounds().method, "DeleteObject", [=] {
        return withPartitionDispatch(diskNumber, partitionNumber, [](AutomationObject& item) -> Status {
            auto outValue = item.call("ExecMethod_", {Variant::text("DeleteObject")});
            if (!outValue) return fail(errorf("invoke DeleteObject failed: %w", outValue.error()));
            auto out = objectOf(*outValue);
            if (!out) return fail(Error::make("DeleteObject result dispatch is nil"));

            const uint32_t returnCode = TRY(getDispatchUint32(*out, "ReturnValue"));
            const std::string extendedStatus = getDispatchString(*out, "ExtendedStatus").value_or("");
            // Tested ahead of the general check so that code 6 gets the message about the volume
            // being in use. By example, 0 and 42000 reach ok(), 6 stops here, and 5 gets the plain
            // failure text below.
            if (returnCode == deleteObjectInUseReturnCode)
                return fail(
                    errorf("the partition's volume is in use by another program: DeleteObject failed, "
                           "returnCode=%d, extendedStatus=%s",
                           returnCode, extendedStatus));
            if (returnCode != 0 && returnCode != deleteObjectAcceptedReturnCode)
                return fail(
                    errorf("DeleteObject failed, returnCode=%d, extendedStatus=%s", returnCode, extendedStatus));
            return ok();
        });
    });
}

}  // namespace orlix::engine
