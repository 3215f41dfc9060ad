// The process's COM security, set once at start.
// clang-format off
// <windows.h> first: the other system headers build on it.
#include <windows.h>
#include <objbase.h>
// clang-format on

#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/windows_platform.h"

namespace orlix::platform::windows {

Status initializeComSecurity() {
    // COM must be joined before its security can be set. The thread stays
    // joined for the life of the process: COM, and with it these settings,
    // then stays loaded while the workers join and leave around each call.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) return fail(comError("CoInitializeEx", joined));
    // Packet privacy: calls are signed and encrypted, which the BitLocker
    // provider's namespace requires of every caller (it refuses anything
    // less with WBEM_E_ENCRYPTED_CONNECTION_REQUIRED). Impersonate: providers
    // may act with the caller's rights, as WMI's providers expect.
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr)) return fail(comError("CoInitializeSecurity", hr));
    return ok();
}

}  // namespace orlix::platform::windows
