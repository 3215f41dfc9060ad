// The real Windows machine behind the platform seam: WMI, COM automation,
// raw devices, the wide file APIs, the registry and processes, and WinHTTP.
// main binds one for the life of the process:
//
//     orlix::platform::windows::WindowsPlatform machine;
//     orlix::platform::bindPlatform(&machine);
//
// Free of Windows headers, so main can include it. The parts keep no state
// between calls, so any worker may use them; COM is joined per call where a
// part needs it (the automation part leaves that to its caller).
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/platform/platform.h"

namespace orlix::platform::windows {

// Sets the process's COM security once, before any COM call: every call at
// packet privacy (signed and encrypted, as the BitLocker provider demands),
// providers allowed to impersonate the caller. Joins the calling thread to
// the multithreaded apartment for the rest of the process. A failure leaves
// COM's defaults; the WMI client still asks for packet privacy on each
// connection.
Status initializeComSecurity();

class WindowsPlatform final : public Platform {
public:
    WindowsPlatform();
    ~WindowsPlatform() override;
    WindowsPlatform(const WindowsPlatform&) = delete;
    WindowsPlatform& operator=(const WindowsPlatform&) = delete;

    WmiClient& wmi() override { return *wmi_; }
    Automation& automation() override { return *automation_; }
    Devices& devices() override { return *devices_; }
    FileSystem& files() override { return *files_; }
    System& system() override { return *system_; }
    Network& network() override { return *network_; }

private:
    std::unique_ptr<WmiClient> wmi_;
    std::unique_ptr<Automation> automation_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<System> system_;
    std::unique_ptr<Network> network_;
};

}  // namespace orlix::platform::windows
