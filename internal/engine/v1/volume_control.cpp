/*
 * Turns a volume path into a device path and sends lock and dismount to the opened device.
 * LockVolume chains the steps: normalise the path, open the device, send the lock code. It hands
 * the open handle to its caller, who passes it to DismountVolume and ends the lock by destroying
 * it.
 */
#include "internal/engine/v1/volume_control.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool hasDevicePrefix(std::string_view s) { return s.starts_with("\\\\.\\") || s.starts_with("\\\\?\\"); }

}  // namespace

std::optional<char> volumePathDriveLetter(std::string_view path) {
    // Both prefixes are four characters long, so one cut serves either: "\\?\d" leaves "d", which
    // gives 'D'.
    if (hasDevicePrefix(path)) path.remove_prefix(4);
    if (path.size() == 1 && isAsciiLetter(path[0])) return upper(path[0]);
    if (path.size() == 2 && isAsciiLetter(path[0]) && path[1] == ':') return upper(path[0]);
    return std::nullopt;
}

Result<std::string> normalizeVolumeHandlePath(std::string_view volumePath) {
    std::string path(trimSpace(volumePath));
    if (path.empty()) return fail(Error::make("volume path is empty"));
    // Slashes turn before the trailing cut, so "d:/" becomes "d:\", then "d:", and ends as
    // "\\.\D:".
    for (char& c : path)
        if (c == '/') c = '\\';
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // The letter test comes before the prefix test, so "\\?\d:" is rewritten to "\\.\D:" instead
    // of passing through unchanged.
    if (auto letter = volumePathDriveLetter(path)) return format("\\\\.\\%c:", Rune{static_cast<char32_t>(*letter)});
    if (hasDevicePrefix(path)) return path;
    return fail(errorf("unsupported volume path: %s", volumePath));
}

Result<std::unique_ptr<VolumeHandle>> openVolumeControlHandleWindows(std::string_view volumePath) {
    // A Windows path ends at its first NUL, so a longer view would otherwise name a different
    // device than the caller gave.
    if (volumePath.find('\0') != std::string_view::npos)
        return fail(errorf("encode volume path %s: %w", volumePath, Error::make("invalid argument")));
    auto device = platform::platform().devices().openVolume(volumePath);
    if (!device) return fail(errorf("open volume %s: %w", volumePath, device.error()));
    // VolumeHandle::device() dereferences its pointer unchecked, so a null device must stop here.
    if (!*device) return fail(errorf("create volume file handle %s failed", volumePath));
    return std::make_unique<VolumeHandle>(std::string(volumePath), std::move(*device));
}

Status sendVolumeControlWindows(VolumeHandle* handle, VolumeControlCode controlCode) {
    if (handle == nullptr) return fail(Error::make("volume handle is nil"));
    switch (controlCode) {
        case VolumeControlCode::Lock: return handle->device().lock();
        case VolumeControlCode::Dismount: return handle->device().dismount();
    }
    // Reached only by a value cast to the enum that matches neither code.
    return fail(errorf("unsupported volume control code 0x%08x", static_cast<uint32_t>(controlCode)));
}

Result<std::unique_ptr<VolumeHandle>> LockVolume(std::string_view volumePath) {
    const std::string handlePath = TRY(normalizeVolumeHandlePath(volumePath));
    auto handle = TRY(openVolumeControlHandleWindows(handlePath));
    if (auto locked = sendVolumeControlWindows(handle.get(), VolumeControlCode::Lock); !locked) {
        handle.reset();  // a refused lock must not leave the device open
        return fail(errorf("lock volume %s: %w", handlePath, locked.error()));
    }
    return handle;
}

Status DismountVolume(VolumeHandle* handle) {
    if (handle == nullptr) return fail(Error::make("volume handle is nil"));
    if (auto dismounted = sendVolumeControlWindows(handle, VolumeControlCode::Dismount); !dismounted)
        return fail(errorf("dismount volume: %w", dismounted.error()));
    return ok();
}

}  // namespace orlix::engine
