// Text helpers of the planning code: request texts, GUIDs and drive letters
// are compared after Go-style white space trimming and ASCII case folding.
#pragma once

#include <string_view>

#include "internal/base/text.h"

namespace orlix::service {

inline bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

}  // namespace orlix::service
