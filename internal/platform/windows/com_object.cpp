#include "internal/platform/windows/com_object.h"

#include <vector>

#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/variant_convert.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// The arguments of one Invoke, cleared whatever happens to the call.
class ArgumentList {
public:
    explicit ArgumentList(size_t count) : values_(count) {
        for (VARIANT& v : values_) VariantInit(&v);
    }
    ~ArgumentList() {
        for (VARIANT& v : values_) VariantClear(&v);
    }
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
    VARIANT& operator[](size_t i) { return values_[i]; }
    size_t size() const { return values_.size(); }

private:
    std::vector<VARIANT> values_;
};

// The texts of an EXCEPINFO, freed on every way out.
class ExceptionInfo {
public:
    ExceptionInfo() { ZeroMemory(&info_, sizeof info_); }
    ~ExceptionInfo() {
        SysFreeString(info_.bstrSource);
        SysFreeString(info_.bstrDescription);
        SysFreeString(info_.bstrHelpFile);
    }
    ExceptionInfo(const ExceptionInfo&) = delete;
    ExceptionInfo& operator=(const ExceptionInfo&) = delete;
    EXCEPINFO* get() { return &info_; }
    // The server's own code and text, once it has filled them in.
    HRESULT code(HRESULT fallback) {
        if (info_.pfnDeferredFillIn != nullptr) info_.pfnDeferredFillIn(&info_);
        if (info_.scode != 0) return info_.scode;
        if (info_.wCode != 0) return static_cast<HRESULT>(0x80040200u + info_.wCode);  // wCode is an app code
        return fallback;
    }
    std::string description() const {
        return info_.bstrDescription == nullptr ? std::string() : fromWide(std::wstring_view(info_.bstrDescription));
    }

private:
    EXCEPINFO info_;
};

}  // namespace

std::shared_ptr<AutomationObject> ComObject::fromDispatch(IDispatch* object) {
    if (object == nullptr) return nullptr;
    auto dispatch = ComPtr<IDispatch>::share(object);
    auto unknown = ComPtr<IUnknown>::share(object);
    return std::shared_ptr<AutomationObject>(new ComObject(std::move(unknown), std::move(dispatch)));
}

std::shared_ptr<AutomationObject> ComObject::fromUnknown(IUnknown* object) {
    if (object == nullptr) return nullptr;
    return std::shared_ptr<AutomationObject>(new ComObject(ComPtr<IUnknown>::share(object), {}));
}

Result<IDispatch*> ComObject::dispatch() {
    if (!dispatch_) {
        const HRESULT hr = unknown_.queryInterface(IID_IDispatch, dispatch_);
        if (FAILED(hr)) return fail(comError("QueryInterface(IDispatch)", hr));
        if (!dispatch_) return fail(Error::make("QueryInterface(IDispatch) returned no object"));
    }
    return dispatch_.get();
}

Result<Variant> ComObject::invoke(std::string_view name, unsigned short kind, const std::vector<Variant>& args) {
    IDispatch* target = TRY(dispatch());
    std::wstring wideName = TRY(toWide(name));
    LPOLESTR names[] = {wideName.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return fail(comError("IDispatch::GetIDsOfNames", hr, name));

    // Invoke takes the arguments last to first.
    ArgumentList list(args.size());
    for (size_t i = 0; i < args.size(); ++i) TRY(toVariant(args[i], list[args.size() - 1 - i]));
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = list.data();
    params.cArgs = static_cast<UINT>(list.size());
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }

    VariantGuard result;
    ExceptionInfo exception;
    UINT badArgument = 0;
    hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
                        kind == DISPATCH_PROPERTYPUT ? nullptr : result.get(), exception.get(), &badArgument);
    if (hr == DISP_E_EXCEPTION)
        return fail(comError("IDispatch::Invoke", exception.code(hr), name, exception.description()));
    if (FAILED(hr)) return fail(comError("IDispatch::Invoke", hr, name));
    return fromVariant(*result);
}

Result<Variant> ComObject::get(std::string_view property) { return invoke(property, DISPATCH_PROPERTYGET, {}); }

Status ComObject::put(std::string_view property, const Variant& value) {
    TRY(invoke(property, DISPATCH_PROPERTYPUT, {value}));
    return ok();
}

Result<Variant> ComObject::call(std::string_view method, const std::vector<Variant>& args) {
    return invoke(method, DISPATCH_METHOD, args);
}

Result<std::optional<Variant>> ComObject::next() {
    if (!enumerator_) {
        const HRESULT hr = unknown_.queryInterface(IID_IEnumVARIANT, enumerator_);
        if (FAILED(hr)) return fail(comError("QueryInterface(IEnumVARIANT)", hr));
        if (!enumerator_) return fail(Error::make("QueryInterface(IEnumVARIANT) returned no object"));
    }
    VariantGuard element;
    ULONG fetched = 0;
    const HRESULT hr = enumerator_->Next(1, element.get(), &fetched);
    if (FAILED(hr)) return fail(comError("IEnumVARIANT::Next", hr));
    if (hr == S_FALSE || fetched == 0) return std::optional<Variant>();
    return std::optional<Variant>(fromVariant(*element));
}

}  // namespace orlix::platform::windows
