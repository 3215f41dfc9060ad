// The platform seam. One Platform is bound at start by main (the real
// Windows machine, or a disk lab); tests bind a lab or a fake for the
// duration of a test with ScopedPlatform. Engine and service code reach the
// operating system only through platform().
#pragma once

#include "internal/platform/automation.h"
#include "internal/platform/device.h"
#include "internal/platform/file_system.h"
#include "internal/platform/system.h"
#include "internal/platform/wmi.h"

namespace orlix::platform {

class Platform {
public:
    virtual ~Platform() = default;
    virtual WmiClient& wmi() = 0;
    virtual Automation& automation() = 0;
    virtual Devices& devices() = 0;
    virtual FileSystem& files() = 0;
    virtual System& system() = 0;
    virtual Network& network() = 0;
};

// The bound platform. Calling it before anything was bound is a programming
// error and aborts with a message.
Platform& platform();
void bindPlatform(Platform* p);

class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& p);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace orlix::platform
