// The automation runtime: COM on the calling thread and objects created by
// ProgID, used through IDispatch (com_object.cpp).
// clang-format off
// <windows.h> first: the other system headers build on it.
#include <windows.h>
#include <objbase.h>
// clang-format on

#include "internal/platform/windows/com.h"
#include "internal/platform/windows/com_object.h"
#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/wide.h"

namespace orlix::platform::windows {

namespace {

// Holds no state of its own: COM initialisation belongs to the thread, and created objects own
// their references.
class WindowsAutomation final : public Automation {
public:
    Result<ComInit> initialize() override {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (hr == S_OK) return ComInit::Initialized;
        // S_FALSE is a success that also counts as an initialisation, so it needs its own
        // uninitialize() just as S_OK does. A failure, such as a thread already set to another
        // threading model, must not be balanced.
        if (hr == S_FALSE) return ComInit::AlreadyInitialized;
        return fail(comError("CoInitializeEx", hr));
    }

    void uninitialize() override { CoUninitialize(); }

    Result<std::shared_ptr<AutomationObject>> createObject(std::string_view progId) override {
        std::wstring wideId = TRY(toWide(progId));
        CLSID classId{};
        HRESULT hr = CLSIDFromProgID(wideId.c_str(), &classId);
        if (FAILED(hr)) return fail(comError("CLSIDFromProgID", hr, progId));
        ComPtr<IUnknown> unknown;
        // The object is created through IUnknown and asked for IDispatch afterwards, so a class
        // that cannot be created and one without automation support give different errors.
        hr = CoCreateInstance(classId, nullptr, CLSCTX_SERVER, IID_IUnknown, unknown.putVoid());
        if (FAILED(hr)) return fail(comError("CoCreateInstance", hr, progId));
        // Success without an object becomes a null pointer, not an error; callers have to test for
        // it.
        if (!unknown) return std::shared_ptr<AutomationObject>();
        ComPtr<IDispatch> dispatch;
        hr = unknown.queryInterface(IID_IDispatch, dispatch);
        if (FAILED(hr)) return fail(comError("QueryInterface(IDispatch)", hr, progId));
        if (!dispatch) return fail(Error::make("QueryInterface(IDispatch) returned no object"));
        // fromDispatch takes references of its own, so the local ones may be released on return.
        return ComObject::fromDispatch(dispatch.get());
    }
};

}  // namespace

std::unique_ptr<Automation> makeAutomation() { return std::make_unique<WindowsAutomation>(); }

}  // namespace orlix::platform::windows
