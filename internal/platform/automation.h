// Late-bound automation (COM IDispatch) as the provider's partition methods
// are reached: objects with properties and methods called by name. The
// portable code sequences the calls; each platform supplies the objects.
// Errors carry the platform's code and message; callers wrap them.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/variant.h"

namespace orlix::platform {

class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    // DISPATCH_PROPERTYGET
    virtual Result<Variant> get(std::string_view property) = 0;
    // DISPATCH_PROPERTYPUT
    virtual Status put(std::string_view property, const Variant& value) = 0;
    // DISPATCH_METHOD
    virtual Result<Variant> call(std::string_view method, const std::vector<Variant>& args) = 0;
    // IEnumVARIANT::Next for one element on an enumerator object (the value of
    // "_NewEnum"): the element, or nullopt when the enumeration is exhausted.
    virtual Result<std::optional<Variant>> next() = 0;
};

// Result of initialising the automation runtime on this thread.
enum class ComInit { Initialized, AlreadyInitialized };

class Automation {
public:
    virtual ~Automation() = default;
    // CoInitializeEx(nullptr, COINIT_MULTITHREADED) on the calling thread.
    virtual Result<ComInit> initialize() = 0;
    // CoUninitialize; called once for every successful initialize.
    virtual void uninitialize() = 0;
    // The object of a ProgID, asked for IUnknown then IDispatch. A null object
    // is reported as nullptr, not as an error.
    virtual Result<std::shared_ptr<AutomationObject>> createObject(std::string_view progId) = 0;
};

}  // namespace orlix::platform
