/*
 * Wraps a COM object so that portable code can read and set properties, call methods and walk
 * collections by name. get, put and call all go through invoke, which looks up the name, converts
 * the arguments with toVariant and the result with fromVariant. The IDispatch and enumerator
 * interfaces are queried on first need and kept for later calls. Raw VARIANTs, texts and
 * references sit in guards, so an early return through TRY or fail releases what was already
 * built.
 */
#include "internal/platform/windows/com_object.h"

#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/utf16.h"
#include "internal/platform/windows/os_error.h"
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
    // A copy would hold the same BSTR and interface pointers and clear them a second time.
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
    // Zeroed so that fields the server leaves alone are null, which SysFreeString accepts.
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
        // A server may leave a callback instead of filled fields; it has to run before the codes
        // below are read.
        if (info_.pfnDeferredFillIn != nullptr) info_.pfnDeferredFillIn(&info_);
        if (info_.scode != 0) return info_.scode;
        // For example, wCode 5 becomes 0x80040205, a failure code in the interface-specific range.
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
    // Both members point at the same object, and each takes its own reference to release later.
    auto dispatch = ComPtr<IDispatch>::share(object);
    auto unknown = ComPtr<IUnknown>::share(object);
    return std::shared_ptr<AutomationObject>(new ComObject(std::move(unknown), std::move(dispatch)));
}

std::shared_ptr<AutomationObject> ComObject::fromUnknown(IUnknown* object) {
    if (object == nullptr) return nullptr;
    // The dispatch member starts empty; dispatch() fills it the first time a name is used, so an
    // object that is only enumerated never needs IDispatch.
    return std::shared_ptr<AutomationObject>(new ComObject(ComPtr<IUnknown>::share(object), {}));
}

// The pointer is borrowed from this object. Whoever keeps it beyond the object's life must AddRef
// it, as toVariant does.
Result<IDispatch*> ComObject::dispatch() {
    if (!dispatch_) {
        const HRESULT hr = unknown_.queryInterface(IID_IDispatch, dispatch_);
        if (FAILED(hr)) return fail(comError("QueryInterface(IDispatch)", hr));
        if (!dispatch_) return fail(Error::make("QueryInterface(IDispatch) returned no object"));
    }
    return dispatch_.get();
}

// Resolves the name afresh on each call, then invokes it as a get, put or method according to
// kind. Errors carry the member's name, except those from obtaining IDispatch or converting the
// name, arguments or result.
Result<Variant> ComObject::invoke(std::string_view name, unsigned short kind, const std::vector<Variant>& args) {
    IDispatch* target = TRY(dispatch());
    std::wstring wideName = TRY(toWide(name));
    LPOLESTR names[] = {wideName.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return fail(comError("IDispatch::GetIDsOfNames", hr, name));

    // Invoke takes the arguments last to first.
    ArgumentList list(args.size());
    // With three arguments, the first goes to slot 2 and the last to slot 0. If one fails to
    // convert, the list still clears those already stored.
    for (size_t i = 0; i < args.size(); ++i) TRY(toVariant(args[i], list[args.size() - 1 - i]));
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = list.data();
    params.cArgs = static_cast<UINT>(list.size());
    // Automation expects the new value of a property as a named argument with this special id;
    // without it the server cannot tell the value from an index.
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }

    // Stays VT_EMPTY for a put, which passes no result pointer, so the conversion at the end
    // yields an empty Variant.
    VariantGuard result;
    ExceptionInfo exception;
    UINT badArgument = 0;
    hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
                        kind == DISPATCH_PROPERTYPUT ? nullptr : result.get(), exception.get(), &badArgument);
    // This HRESULT says only that the server raised an exception; the reason is in the EXCEPINFO,
    // and hr serves as the fallback.
    if (hr == DISP_E_EXCEPTION)
        return fail(comError("IDispatch::Invoke", exception.code(hr), name, exception.description()));
    if (FAILED(hr)) return fail(comError("IDispatch::Invoke", hr, name));
    // The conversion copies texts and adds references to objects, so the guard may clear the
    // VARIANT afterwards.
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

// Returns one element per call; the position lives in the kept enumerator, so successive calls
// continue where the last one stopped.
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
    // The end of the collection is an empty optional, distinct from an element that is itself null
    // or empty.
    if (hr == S_FALSE || fetched == 0) return std::optional<Variant>();
    return std::optional<Variant>(fromVariant(*element));
}


namespace {

std::string bstrText(BSTR s) {
    if (s == nullptr) return {};
    // The stored length is used, not the first NUL, so embedded NULs survive. A null BSTR counts
    // as an empty text.
    return utf16ToUtf8(std::u16string(s, s + SysStringLen(s)));
}

// The caller owns the returned BSTR and must free it or place it in a VARIANT that will be
// cleared.
Result<BSTR> makeBstr(const std::string& text) {
    auto wide = TRY(utf8ToUtf16(text));
    BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
    if (s == nullptr) return fail(Error::make("SysAllocStringLen: out of memory"));
    return s;
}

// Bounds of a one-dimensional array; false for anything else.
bool vectorBounds(SAFEARRAY* array, LONG& lower, LONG& upper) {
    if (array == nullptr || SafeArrayGetDim(array) != 1) return false;
    return SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper));
}

// Gives a list only when the elements are all texts; otherwise the array is reduced to its first
// element. A VT_I4 array of 7, 8, 9 becomes the single I4 value 7.
Variant fromArray(const VARIANT& value) {
    const VARTYPE element = value.vt & VT_TYPEMASK;
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = -1;
    // A null or multi-dimensional array keeps its type code but carries no payload.
    if (!vectorBounds(array, lower, upper)) return Variant{static_cast<VarType>(value.vt), {}};

    // Element i as a VARIANT of its own (SafeArrayGetElement copies, so
    // the guard owns what it holds).
    auto elementAt = [&](LONG index, VariantGuard& out) -> bool {
        if (element == VT_VARIANT) return SUCCEEDED(SafeArrayGetElement(array, &index, out.put()));
        VARIANT* slot = out.put();
        // The members of the VARIANT union share one address, so the raw element lands where its
        // type will look for it. The type is set only after success; until then the guard sees
        // VT_EMPTY and frees nothing.
        if (FAILED(SafeArrayGetElement(array, &index, &slot->llVal))) return false;
        slot->vt = element;
        return true;
    };

    if (element == VT_BSTR || element == VT_VARIANT) {
        std::vector<std::string> texts;
        bool allTexts = true;
        for (LONG i = lower; i <= upper && allTexts; ++i) {
            VariantGuard item;
            if (!elementAt(i, item) || (*item).vt != VT_BSTR) {
                allTexts = false;
                break;
            }
            texts.push_back(bstrText((*item).bstrVal));
        }
        // An empty BSTR array is an empty list. An empty VT_VARIANT array says nothing about its
        // element type and becomes null below.
        if (allTexts && (element == VT_BSTR || !texts.empty())) return Variant::texts(std::move(texts));
    }
    if (upper < lower) return Variant::null();
    VariantGuard first;
    if (!elementAt(lower, first)) return Variant{static_cast<VarType>(value.vt), {}};
    return fromVariant(*first);
}

Result<int64_t> signedPayload(const Variant& v) {
    if (const auto* s = std::get_if<int64_t>(&v.payload)) return *s;
    // Values above the signed range keep their bit pattern, and the UI8 case casts them back:
    // 2^64-1 passes through as -1 and comes out unchanged.
    if (const auto* u = std::get_if<uint64_t>(&v.payload)) return static_cast<int64_t>(*u);
    if (const auto* b = std::get_if<bool>(&v.payload)) return *b ? 1 : 0;
    return fail(errorf("%s value holds no number", varTypeName(v.type)));
}

// Integers are accepted and converted, but a boolean is refused here, unlike in signedPayload.
Result<double> realPayload(const Variant& v) {
    if (const auto* d = std::get_if<double>(&v.payload)) return *d;
    if (const auto* s = std::get_if<int64_t>(&v.payload)) return static_cast<double>(*s);
    if (const auto* u = std::get_if<uint64_t>(&v.payload)) return static_cast<double>(*u);
    return fail(errorf("%s value holds no number", varTypeName(v.type)));
}

}  // namespace

Variant fromVariant(const VARIANT& value) {
    // A by-reference value points at storage owned by someone else; it is copied into a guard and
    // the copy converted, so nothing returned depends on that storage.
    if (value.vt & VT_BYREF) {
        VariantGuard direct;
        if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) {
            return Variant{static_cast<VarType>(value.vt), {}};
        }
        return fromVariant(*direct);
    }
    if (value.vt & VT_ARRAY) return fromArray(value);
    switch (value.vt) {
        case VT_EMPTY: return Variant{};
        case VT_NULL: return Variant::null();
        // The cast fixes the sign whatever the compiler's plain char is: byte 0xFF reads as -1.
        case VT_I1: return Variant::signedOf(VarType::I1, static_cast<signed char>(value.cVal));
        case VT_I2: return Variant::signedOf(VarType::I2, value.iVal);
        case VT_I4: return Variant::signedOf(VarType::I4, value.lVal);
        case VT_I8: return Variant::signedOf(VarType::I8, value.llVal);
        case VT_INT: return Variant::signedOf(VarType::Int, value.intVal);
        case VT_UI1: return Variant::unsignedOf(VarType::UI1, value.bVal);
        case VT_UI2: return Variant::unsignedOf(VarType::UI2, value.uiVal);
        case VT_UI4: return Variant::unsignedOf(VarType::UI4, value.ulVal);
        case VT_UI8: return Variant::unsignedOf(VarType::UI8, value.ullVal);
        case VT_UINT: return Variant::unsignedOf(VarType::UInt, value.uintVal);
        case VT_R4: return Variant::real(VarType::R4, value.fltVal);
        case VT_R8: return Variant::real(VarType::R8, value.dblVal);
        // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
        case VT_BOOL: return Variant::boolean(value.boolVal != VARIANT_FALSE);
        case VT_BSTR: return Variant::text(bstrText(value.bstrVal));
        case VT_DISPATCH: return Variant::object(ComObject::fromDispatch(value.pdispVal));
        case VT_UNKNOWN: return Variant{VarType::Unknown, ComObject::fromUnknown(value.punkVal)};
        // An unsupported type stays visible by its code, and isNullOrEmpty() is false for it, so
        // it is not mistaken for a missing value.
        default: return Variant{static_cast<VarType>(value.vt), {}};
    }
}

// Expects out to be initialised and to hold nothing, since it is overwritten without being
// cleared. The type is set only once the payload is in place, so after a failure out is still
// VT_EMPTY and clearing it is harmless. On success out owns its text, array or reference.
Status toVariant(const Variant& in, VARIANT& out) {
    switch (in.type) {
        case VarType::Empty: out.vt = VT_EMPTY; return ok();
        case VarType::Null: out.vt = VT_NULL; return ok();
        case VarType::Bool: {
            const auto* b = std::get_if<bool>(&in.payload);
            if (b == nullptr) return fail(Error::make("VT_BOOL value holds no boolean"));
            out.vt = VT_BOOL;
            out.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
            return ok();
        }
        case VarType::I1: out.cVal = static_cast<CHAR>(TRY(signedPayload(in))); break;
        case VarType::I2: out.iVal = static_cast<SHORT>(TRY(signedPayload(in))); break;
        case VarType::I4: out.lVal = static_cast<LONG>(TRY(signedPayload(in))); break;
        case VarType::I8: out.llVal = TRY(signedPayload(in)); break;
        case VarType::Int: out.intVal = static_cast<INT>(TRY(signedPayload(in))); break;
        case VarType::UI1: out.bVal = static_cast<BYTE>(TRY(signedPayload(in))); break;
        case VarType::UI2: out.uiVal = static_cast<USHORT>(TRY(signedPayload(in))); break;
        case VarType::UI4: out.ulVal = static_cast<ULONG>(TRY(signedPayload(in))); break;
        case VarType::UI8: out.ullVal = static_cast<ULONGLONG>(TRY(signedPayload(in))); break;
        case VarType::UInt: out.uintVal = static_cast<UINT>(TRY(signedPayload(in))); break;
        case VarType::R4: out.fltVal = static_cast<FLOAT>(TRY(realPayload(in))); break;
        case VarType::R8: out.dblVal = TRY(realPayload(in)); break;
        case VarType::Bstr: {
            const auto* text = std::get_if<std::string>(&in.payload);
            // A missing text payload is passed as an empty string, not as an error.
            out.bstrVal = TRY(makeBstr(text != nullptr ? *text : std::string()));
            break;
        }
        case VarType::BstrArray: {
            const auto* texts = std::get_if<std::vector<std::string>>(&in.payload);
            const size_t count = texts != nullptr ? texts->size() : 0;
            SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
            if (array == nullptr) return fail(Error::make("SafeArrayCreateVector: out of memory"));
            for (size_t i = 0; i < count; ++i) {
                auto bstr = makeBstr((*texts)[i]);
                LONG index = static_cast<LONG>(i);
                // SafeArrayPutElement stores its own copy of the text.
                const HRESULT hr = bstr ? SafeArrayPutElement(array, &index, *bstr) : E_INVALIDARG;
                // The array has its own copy by now, so this one is freed whether or not the
                // element was stored.
                if (bstr) SysFreeString(*bstr);
                if (FAILED(hr)) {
                    // Destroying the array also frees the texts already stored in it; out has not
                    // been touched yet.
                    SafeArrayDestroy(array);
                    if (!bstr) return fail(bstr.error());
                    return fail(Error::make("SafeArrayPutElement failed"));
                }
            }
            out.vt = VT_ARRAY | VT_BSTR;
            out.parray = array;
            return ok();
        }
        case VarType::Dispatch:
        case VarType::Unknown: {
            const auto* object = std::get_if<std::shared_ptr<AutomationObject>>(&in.payload);
            // A missing object is passed as a null interface of the requested type, so the server
            // still sees an object argument.
            if (object == nullptr || *object == nullptr) {
                out.vt = in.type == VarType::Dispatch ? VT_DISPATCH : VT_UNKNOWN;
                out.pdispVal = nullptr;
                return ok();
            }
            // Only a ComObject has a COM interface behind it; another AutomationObject
            // implementation cannot be handed to a server.
            auto* com = dynamic_cast<ComObject*>(object->get());
            if (com == nullptr) return fail(Error::make("argument object does not belong to this platform"));
            if (in.type == VarType::Unknown) {
                out.punkVal = com->unknown();
                // Clearing the VARIANT will release this pointer, so it needs a reference apart
                // from the one the ComObject holds.
                out.punkVal->AddRef();
                out.vt = VT_UNKNOWN;
                return ok();
            }
            // May have to query IDispatch first; if that fails, no reference has been added and
            // out is unchanged.
            IDispatch* dispatch = TRY(com->dispatch());
            dispatch->AddRef();
            out.pdispVal = dispatch;
            out.vt = VT_DISPATCH;
            return ok();
        }
        // Each enumerator has a case above, so this catches raw codes that fromVariant kept for
        // types it could not convert.
        default: return fail(errorf("cannot pass a value of type %s", varTypeName(in.type)));
    }
    // The cast works because VarType uses the numeric values of the VT_ constants; the scalar and
    // text cases that end in break rely on it.
    out.vt = static_cast<VARTYPE>(in.type);
    return ok();
}

}  // namespace orlix::platform::windows
