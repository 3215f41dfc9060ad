// Raw devices of the lab: "\\.\PhysicalDriveN" is disk image N, volume
// devices are found by drive letter or volume GUID among the volumes the
// current GPT holds. As on Windows, raw transfers are whole sectors at
// sector-aligned offsets, and a disk write into a mounted volume's extent is
// refused unless that volume is locked through this machine.
#pragma once

#include "internal/platform/device.h"
#include "internal/platform/lab/lab_context.h"

namespace orlix::lab {

class LabDevices : public platform::Devices {
public:
    explicit LabDevices(LabContext& ctx) : ctx_(ctx) {}
    Result<std::unique_ptr<platform::DiskDevice>> openDisk(std::string_view path,
                                                           platform::DeviceAccess access) override;
    Result<std::unique_ptr<platform::VolumeDevice>> openVolume(std::string_view path) override;

private:
    LabContext& ctx_;
};

// The disk number of "\\.\PhysicalDriveN" (also "\\?\"), any letter case.
std::optional<uint32_t> physicalDriveNumber(std::string_view path);

}  // namespace orlix::lab
