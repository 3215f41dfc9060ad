// The device identifier an execution report carries: the machine's SMBIOS
// UUID as Win32_ComputerSystemProduct reports it.
#pragma once

#include <string>
#include <string_view>

namespace orlix::service {

// The UUID trimmed, or empty when the query fails, gives no row or no UUID,
// or the firmware left a placeholder (all zeros or all F, dashes ignored).
std::string QueryDeviceIdentifier();

// True for a UUID that identifies nothing: empty, all "0" or all "F".
bool deviceIdentifierIsPlaceholder(std::string_view uuid);

}  // namespace orlix::service
