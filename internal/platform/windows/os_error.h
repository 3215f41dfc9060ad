// The one translation of operating-system failures into errors for the
// Windows platform: "<call> <object>: <system message> (<code>)". A missing
// file or folder also wraps errNotExist(), an existing one errExist(), so
// callers can recognise them.
// Internal to internal/platform/windows.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::platform::windows {

// A Win32 error code (GetLastError, a registry or WinHTTP result).
Error osError(std::string_view call, uint32_t code, std::string_view object = {});

// osError with GetLastError(); call it before anything else can reset it.
Error lastOsError(std::string_view call, std::string_view object = {});

// A COM result (HRESULT), with the text the automation server supplied when
// there is one (an EXCEPINFO description).
Error comError(std::string_view call, long hresult, std::string_view object = {}, std::string_view description = {});

}  // namespace orlix::platform::windows
