// GUIDs as the lab compares them: lab.json, the image and the answers it
// gives may spell one GUID in several ways.
#pragma once

#include <string>
#include <string_view>

namespace orlix::lab {

// Lower case, surrounding white space and one pair of braces removed.
std::string normalizeGuid(std::string_view guid);

}  // namespace orlix::lab
