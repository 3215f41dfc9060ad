// The WMI query client: runs one WQL text in one namespace of the local
// machine and returns the rows with their named property values. A null
// property comes back as a Variant of type Null. Errors of connection, query
// or row loading are returned as errors; nothing is retried.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/variant.h"

namespace orlix::platform {

struct WmiRow {
    std::vector<std::pair<std::string, Variant>> properties;

    // The property of that name (case-insensitive, as WMI matches names), or
    // nullptr when the row has no such property.
    const Variant* find(std::string_view name) const;
};

class WmiClient {
public:
    virtual ~WmiClient() = default;
    virtual Result<std::vector<WmiRow>> query(std::string_view wmiNamespace, std::string_view wql) = 0;
};

}  // namespace orlix::platform
