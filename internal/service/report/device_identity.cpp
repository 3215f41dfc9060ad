/*
 * Reads the machine's UUID with a single WMI query and filters out values that cannot tell
 * machines apart; failures become an empty string, so callers get no reason.
 */
#include "internal/service/report/device_identity.h"

#include <optional>

#include "internal/base/text.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::service {

bool deviceIdentifierIsPlaceholder(std::string_view uuid) {
    // Both flags start true and drop at the first character that differs, so "0F" clears both and
    // counts as real. `any` catches text made of dashes alone.
    bool zeros = true;
    bool ones = true;
    bool any = false;
    for (char c : uuid) {
        if (c == '-') continue;
        any = true;
        zeros = zeros && c == '0';
        ones = ones && (c == 'F' || c == 'f');
    }
    return !any || zeros || ones;
}

std::string QueryDeviceIdentifier() {
    auto rows =
        platform::platform().wmi().query(engine::cimv2WmiNamespace, "SELECT UUID FROM Win32_ComputerSystemProduct");
    if (!rows || rows->empty()) return "";
    std::optional<std::string> uuid;
    engine::WmiRowReader r(rows->front(), "Win32_ComputerSystemProduct");
    r.read("UUID", uuid);
    if (!r.status() || !uuid) return "";
    const std::string value(trimSpace(*uuid));
    return deviceIdentifierIsPlaceholder(value) ? std::string() : value;
}

}  // namespace orlix::service
