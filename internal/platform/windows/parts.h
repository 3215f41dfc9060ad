// Factories of the Windows implementations of the platform interfaces, for
// WindowsPlatform. Internal to internal/platform/windows; free of Windows
// headers.
#pragma once

#include <memory>

#include "internal/platform/automation.h"
#include "internal/platform/device.h"
#include "internal/platform/file_system.h"
#include "internal/platform/system.h"
#include "internal/platform/wmi.h"

namespace orlix::platform::windows {

std::unique_ptr<WmiClient> makeWmiClient();
std::unique_ptr<Automation> makeAutomation();
std::unique_ptr<Devices> makeDevices();
std::unique_ptr<FileSystem> makeFileSystem();
std::unique_ptr<System> makeSystem();
std::unique_ptr<Network> makeNetwork();

}  // namespace orlix::platform::windows
