// An automation object over a COM reference: property reads and writes and
// method calls through IDispatch, and element-by-element enumeration through
// IEnumVARIANT. The VARIANTs that carry its values are converted here too,
// since an object among them is a ComObject again. Internal to
// internal/platform/windows.
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/platform/automation.h"
#include "internal/platform/variant.h"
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

// VARIANT to platform::Variant. Integers keep their VT code and value, texts
// become UTF-8, objects are shared (AddRef) into ComObjects. A list of texts
// becomes a BstrArray; another list gives its first element (Null when it is
// empty), which is how the records read list-valued status properties. A
// type the platform does not carry comes back with its VT code and no
// payload. References (VT_BYREF) are followed.
Variant fromVariant(const VARIANT& value);

// platform::Variant to VARIANT. `out` must be initialised and empty; the
// caller clears it. Objects must be this platform's ComObjects.
Status toVariant(const Variant& in, VARIANT& out);

}  // namespace orlix::platform::windows
