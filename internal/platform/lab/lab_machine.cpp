/*
 * Builds a lab machine from a folder and hands out its parts through the platform interfaces. One
 * context, made from the folder and the options, is shared by all the parts. Opening checks the
 * folder's configuration first; the remaining helpers show callers the host side of the lab, such
 * as image files, host paths and the event log.
 */
#include <filesystem>
#include <sstream>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/lab.h"
#include "internal/platform/lab/lab_automation.h"
#include "internal/platform/lab/lab_context.h"
#include "internal/platform/lab/lab_devices.h"
#include "internal/platform/lab/lab_files.h"
#include "internal/platform/lab/lab_system.h"
#include "internal/platform/lab/lab_wmi.h"
#include "internal/platform/lab/storage_view.h"

namespace orlix::lab {

struct LabMachine::Impl {
    Impl(std::string dir, LabOptions options)
        : ctx(std::move(dir), std::move(options)),
          wmi(ctx),
          automation(ctx),
          devices(ctx),
          files(ctx),
          system(ctx, files),
          network(ctx) {}

    // Must stay the first member: members are built in this order, and those below are given a
    // reference to it. For the same reason files comes before system.
    LabContext ctx;
    LabWmi wmi;
    LabAutomation automation;
    LabDevices devices;
    LabFiles files;
    LabSystem system;
    LabNetwork network;
};

LabMachine::LabMachine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabMachine::~LabMachine() = default;

Result<std::unique_ptr<LabMachine>> LabMachine::open(const std::string& dir, LabOptions options) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (ec) return fail(errorf("open lab %s: %s", dir, ec.message()));
    // Loaded only to refuse a bad folder early; the result is dropped, and later calls ask the
    // context for the configuration again.
    if (auto config = loadLabConfig(abs); !config) return fail(errorf("open lab %s: %w", dir, config.error()));
    return std::unique_ptr<LabMachine>(new LabMachine(std::make_unique<Impl>(abs, std::move(options))));
}

platform::WmiClient& LabMachine::wmi() { return impl_->wmi; }
platform::Automation& LabMachine::automation() { return impl_->automation; }
platform::Devices& LabMachine::devices() { return impl_->devices; }
platform::FileSystem& LabMachine::files() { return impl_->files; }
platform::System& LabMachine::system() { return impl_->system; }
platform::Network& LabMachine::network() { return impl_->network; }

const std::string& LabMachine::dir() const { return impl_->ctx.dir(); }

Result<std::string> LabMachine::diskImagePath(uint32_t number) const {
    LabConfig config = TRY(impl_->ctx.config());
    // A disk's number is its index in the configuration: with two disks, 0 and 1 pass and 2 fails.
    if (number >= config.disks.size()) return fail(errorf("disk %d is not in the lab", number));
    return imagePathOf(dir(), config.disks[number]);
}

Result<std::string> LabMachine::hostPath(std::string_view windowsPath) {
    MappedPath p = TRY(impl_->files.map(windowsPath));
    return p.host;
}

std::vector<std::string> LabMachine::events() const {
    std::vector<std::string> out;
    auto text = readHostFile((std::filesystem::path(dir()) / kEventLog).string());
    // An unreadable log counts as no events, so the caller gets no error.
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace orlix::lab
