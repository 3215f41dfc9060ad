// An automation object over a COM reference: property reads and writes and
// method calls through IDispatch, and element-by-element enumeration through
// IEnumVARIANT. Internal to internal/platform/windows.
#pragma once

#include <memory>

#include "internal/platform/automation.h"
#include "internal/platform/windows/com.h"

namespace orlix::platform::windows {

class ComObject final : public AutomationObject {
public:
    // Shares the reference (AddRef); nullptr gives nullptr.
    static std::shared_ptr<AutomationObject> fromDispatch(IDispatch* object);
    static std::shared_ptr<AutomationObject> fromUnknown(IUnknown* object);

    Result<Variant> get(std::string_view property) override;
    Status put(std::string_view property, const Variant& value) override;
    Result<Variant> call(std::string_view method, const std::vector<Variant>& args) override;
    Result<std::optional<Variant>> next() override;

    // The object as IDispatch (asked for once), for passing it as an argument.
    Result<IDispatch*> dispatch();
    IUnknown* unknown() const { return unknown_.get(); }

private:
    ComObject(ComPtr<IUnknown> unknown, ComPtr<IDispatch> dispatch)
        : unknown_(std::move(unknown)), dispatch_(std::move(dispatch)) {}
    Result<Variant> invoke(std::string_view name, unsigned short kind, const std::vector<Variant>& args);

    ComPtr<IUnknown> unknown_;
    ComPtr<IDispatch> dispatch_;
    ComPtr<IEnumVARIANT> enumerator_;
};

}  // namespace orlix::platform::windows
