// The WMI query client over IWbemLocator: one connection per query at
// packet privacy, rows read property by property with their CIM types.
// clang-format off
// <windows.h> first: the other system headers build on it.
#include <windows.h>
#include <objbase.h>
#include <wbemcli.h>
// clang-format on

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/windows/com.h"
#include "internal/platform/windows/com_object.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

constexpr std::string_view kVolumeEncryptionNamespace = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";
constexpr HRESULT kInvalidNamespace = static_cast<HRESULT>(0x8004100E);  // WBEM_E_INVALID_NAMESPACE

// Every proxy of a query is called at packet privacy: the BitLocker
// provider's namespace refuses anything less, and the others accept it. The
// provider must be allowed to act as the caller.
HRESULT setPacketPrivacy(IUnknown* proxy) {
    return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// A failed read of the BitLocker namespace, said as what it means: the
// encryption of the volumes cannot be checked. A namespace that is not there
// means the WinPE image was built without the BitLocker provider.
Error bitLockerQueryError(const Error& cause, HRESULT connectResult) {
    if (connectResult == kInvalidNamespace)
        return errorf(
            "BitLocker state of the volumes cannot be read: this WinPE image has no BitLocker provider "
            "(optional component WinPE-SecureStartup): %w",
            cause);
    return errorf("BitLocker state of the volumes cannot be read: %w", cause);
}

// COM for the duration of one query on whatever worker asks. A thread that
// already joined a single-threaded apartment keeps it (COM still works
// there) and is not uninitialised by us.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    Status status() const {
        if (SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE) return ok();
        return fail(comError("CoInitializeEx", result_));
    }

private:
    HRESULT result_;
};

// WMI hands some CIM integer types over in wider or signed VARIANTs (uint16
// and uint32 as VT_I4, sint8 and char16 as VT_I2): the CIM type restores the real
// type and value, so a uint32 above 2^31 does not read as negative. 64-bit
// integers stay texts (VT_BSTR), as WMI sends them.
Variant withCimType(Variant value, CIMTYPE cimType) {
    const auto* number = std::get_if<int64_t>(&value.payload);
    if (number == nullptr) return value;
    // A list gave its first element (see fromVariant): judge it by the
    // element type.
    switch (cimType & ~CIM_FLAG_ARRAY) {
        case CIM_UINT8: return Variant::unsignedOf(VarType::UI1, static_cast<uint8_t>(*number));
        case CIM_UINT16:
        case CIM_CHAR16: return Variant::unsignedOf(VarType::UI2, static_cast<uint16_t>(*number));
        case CIM_UINT32: return Variant::unsignedOf(VarType::UI4, static_cast<uint32_t>(*number));
        case CIM_SINT8: return Variant::signedOf(VarType::I1, static_cast<int8_t>(*number));
        case CIM_SINT16: return Variant::signedOf(VarType::I2, static_cast<int16_t>(*number));
        default: return value;
    }
}

Result<WmiRow> readRow(IWbemClassObject* object) {
    HRESULT hr = object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
    if (FAILED(hr)) return fail(comError("IWbemClassObject::BeginEnumeration", hr));
    WmiRow row;
    Status status = ok();
    for (;;) {
        BstrGuard name;
        VariantGuard value;
        CIMTYPE cimType = 0;
        hr = object->Next(0, name.put(), value.get(), &cimType, nullptr);
        if (hr == WBEM_S_NO_MORE_DATA) break;
        if (FAILED(hr)) {
            status = fail(comError("IWbemClassObject::Next", hr));
            break;
        }
        const std::string key = fromWide(name.get());
        row.properties.emplace_back(key, withCimType(fromVariant(*value), cimType));
    }
    object->EndEnumeration();
    if (!status) return fail(status.error());
    return row;
}

class WindowsWmiClient final : public WmiClient {
public:
    Result<std::vector<WmiRow>> query(std::string_view wmiNamespace, std::string_view wql) override {
        ComScope com;
        TRY(com.status());
        // The COM objects below are released before COM is left: they live
        // in run(), inside the scope.
        HRESULT connectResult = S_OK;
        auto rows = run(wmiNamespace, wql, connectResult);
        if (!rows && equalFoldAscii(wmiNamespace, kVolumeEncryptionNamespace))
            return fail(bitLockerQueryError(rows.error(), connectResult));
        return rows;
    }

private:
    static Result<std::vector<WmiRow>> run(std::string_view wmiNamespace, std::string_view wql,
                                           HRESULT& connectResult) {
        ComPtr<IWbemLocator> locator;
        HRESULT hr =
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.putVoid());
        if (FAILED(hr)) return fail(comError("CoCreateInstance(WbemLocator)", hr));
        if (!locator) return fail(Error::make("CoCreateInstance(WbemLocator) returned no object"));

        std::wstring wideNamespace = TRY(toWide(wmiNamespace));
        BstrGuard resource(SysAllocString(wideNamespace.c_str()));
        if (resource.get() == nullptr) return fail(Error::make("SysAllocString: out of memory"));
        ComPtr<IWbemServices> services;
        hr = locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
        connectResult = hr;
        if (FAILED(hr)) return fail(comError("IWbemLocator::ConnectServer", hr, wmiNamespace));
        if (!services) return fail(errorf("IWbemLocator::ConnectServer %s returned no object", wmiNamespace));

        hr = setPacketPrivacy(services.get());
        if (FAILED(hr)) return fail(comError("CoSetProxyBlanket", hr, wmiNamespace));

        std::wstring wideQuery = TRY(toWide(wql));
        BstrGuard language(SysAllocString(L"WQL"));
        BstrGuard text(SysAllocString(wideQuery.c_str()));
        if (language.get() == nullptr || text.get() == nullptr) {
            return fail(Error::make("SysAllocString: out of memory"));
        }
        ComPtr<IEnumWbemClassObject> rows;
        hr = services->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, rows.put());
        if (FAILED(hr)) return fail(comError("IWbemServices::ExecQuery", hr, wmiNamespace));
        if (!rows) return fail(errorf("IWbemServices::ExecQuery %s returned no object", wmiNamespace));
        // The enumerator has a proxy of its own; in-process it has none,
        // which is not an error.
        setPacketPrivacy(rows.get());

        std::vector<WmiRow> result;
        for (;;) {
            ComPtr<IWbemClassObject> object;
            ULONG returned = 0;
            hr = rows->Next(static_cast<long>(WBEM_INFINITE), 1, object.put(), &returned);
            if (FAILED(hr)) return fail(comError("IEnumWbemClassObject::Next", hr, wmiNamespace));
            if (returned == 0 || !object) break;
            auto row = readRow(object.get());
            if (!row) return fail(errorf("load WMI row %d: %w", result.size(), row.error()));
            result.push_back(std::move(*row));
        }
        return result;
    }
};

}  // namespace

std::unique_ptr<WmiClient> makeWmiClient() { return std::make_unique<WindowsWmiClient>(); }

}  // namespace orlix::platform::windows
