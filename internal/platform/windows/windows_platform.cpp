/*
 * Creates each platform part through its factory and owns them all until the platform is
 * destroyed, which releases them in reverse order of declaration.
 */
#include "internal/platform/windows/windows_platform.h"

#include "internal/platform/windows/parts.h"

namespace orlix::platform::windows {

WindowsPlatform::WindowsPlatform()
    : wmi_(makeWmiClient()),
      automation_(makeAutomation()),
      devices_(makeDevices()),
      files_(makeFileSystem()),
      system_(makeSystem()),
      network_(makeNetwork()) {}

WindowsPlatform::~WindowsPlatform() = default;

}  // namespace orlix::platform::windows
