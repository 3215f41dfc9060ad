/*
 * Puts WMI queries under a time limit asked of the platform for each query, and words such a limit
 * for the error a late answer produces.
 */
#include "internal/engine/v1/provider_bound.h"

#include "internal/base/text.h"
#include "internal/engine/v1/wmi_row_reader.h"
#include "internal/platform/platform.h"

namespace orlix::engine {

std::string boundText(std::chrono::milliseconds bound) {
    const int64_t ms = bound.count();
    // Zero also divides evenly by an hour, so the lower limit keeps it at "0 s". Only whole hours
    // pass: 7200000 ms is "2 h", 5400000 ms is "5400 s".
    if (ms >= 3600 * 1000 && ms % (3600 * 1000) == 0) return format("%d h", ms / (3600 * 1000));
    if (ms % 1000 == 0) return format("%d s", ms / 1000);
    // Rounds half up: 350 ms gives 4 tenths, "0.4 s".
    const int64_t tenths = (ms + 50) / 100;
    return format("%d.%d s", tenths / 10, tenths % 10);
}

platform::ProviderBounds providerBounds() { return platform::platform().system().providerBounds(); }

Result<std::vector<platform::WmiRow>> boundedWmiQuery(std::string_view wmiNamespace, std::string_view wql) {
    const std::string_view who = equalFoldAscii(wmiNamespace, storageWmiNamespace) ? "storage provider query"
                                 : equalFoldAscii(wmiNamespace, volumeEncryptionWmiNamespace)
                                     ? "BitLocker provider query"
                                     : "WMI query";
    // The thread gets its own copy of wql; the view serves only the message.
    return withinBound<std::vector<platform::WmiRow>>(
        providerBounds().query, who,
        [ns = std::string(wmiNamespace), text = std::string(wql)] {
            return platform::platform().wmi().query(ns, text);
        },
        wql);
}

}  // namespace orlix::engine
