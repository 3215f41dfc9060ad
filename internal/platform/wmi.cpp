/*
 * Looks up a WMI row's property by a linear, case-insensitive scan in which the first match wins.
 */
#include "internal/platform/wmi.h"

#include <algorithm>
#include <cctype>

namespace orlix::platform {

const Variant* WmiRow::find(std::string_view name) const {
    auto equalFold = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // The casts matter: std::tolower is undefined for negative char values other
                   // than EOF.
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [key, value] : properties)
        if (equalFold(key, name)) return &value;
    return nullptr;
}

}  // namespace orlix::platform
