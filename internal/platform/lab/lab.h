// The disk lab: a simulated Windows machine made of a folder with lab.json,
// GPT disk images and host folders that hold volume contents (format in
// docs/lab.md). LabMachine implements the whole platform seam over such a
// folder. Disks, partitions and volumes are derived from the image bytes on
// every call, so a change made through the raw device is seen by the next
// query. lab.json is read again at every call as well, so a test may edit it
// (mark a volume busy, add a fault) between calls; the machine writes it only
// to record a raw write that made a volume RAW (raw_volume.h). Every change the
// machine makes is appended to events.log in the folder.
//
// Typical test use:
//     TRY(lab::createLab(recipe, dir));
//     auto m = TRY(lab::LabMachine::open(dir, {.powerOff = [&](std::string_view) { ... }}));
//     platform::ScopedPlatform bind(*m);
//
// A LabMachine may be used from several workers at once (the task worker,
// the report sender, power requests); the objects it hands out belong to the
// caller's worker and must not outlive the machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/platform.h"

namespace orlix::lab {

// Creates the lab folder `dir` from a recipe (JSON text; format in
// docs/lab.md): lab.json, GPT disk images (sparse), volume host folders with
// their files, the X: RAM drive folder, content patterns or FAT file systems
// written at the partitions' offsets, and the content hashes that verifyLab
// checks later. `dir` must not exist or be an empty folder. A recipe error
// names the field ("recipe disks[0].partitions[2].size: ...").
Status createLab(std::string_view recipeJson, const std::string& dir);

// Checks every disk of a lab: protective MBR, both GPT copies valid (CRCs,
// LBAs) and mirroring each other, entries inside the usable area and not
// overlapping, and every recorded content hash found at its partition's
// current offset (partitions deleted since are skipped). All problems are
// joined into one error, one per line.
Status verifyLab(const std::string& dir);

struct LabOptions {
    // Called after a power request has succeeded and been logged (a power
    // tool that ends well, or exitWindows): on a real machine the process
    // ends there. `what` is e.g. "wpeutil.exe reboot" or "ExitWindowsEx 18".
    // Empty: the process exits with code 0.
    std::function<void(std::string_view what)> powerOff;
};

class LabMachine : public platform::Platform {
public:
    // Opens a lab folder made by createLab. Fails when lab.json is missing or
    // invalid; images are only opened when used.
    static Result<std::unique_ptr<LabMachine>> open(const std::string& dir, LabOptions options = {});
    ~LabMachine() override;
    LabMachine(const LabMachine&) = delete;
    LabMachine& operator=(const LabMachine&) = delete;

    platform::WmiClient& wmi() override;
    platform::Automation& automation() override;
    platform::Devices& devices() override;
    platform::FileSystem& files() override;
    platform::System& system() override;
    platform::Network& network() override;

    const std::string& dir() const;
    // Host path of the image of disk `number`.
    Result<std::string> diskImagePath(uint32_t number) const;
    // The host path a Windows path maps to, as files() resolves it.
    Result<std::string> hostPath(std::string_view windowsPath);
    // The lines of events.log so far (one JSON object per line).
    std::vector<std::string> events() const;

    struct Impl;

private:
    explicit LabMachine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::lab
