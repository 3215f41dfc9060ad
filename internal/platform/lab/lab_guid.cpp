/*
 * Brings the spellings of one GUID to a single form that plain string comparison can match.
 */
#include "internal/platform/lab/lab_guid.h"

#include <cctype>

namespace orlix::lab {

std::string normalizeGuid(std::string_view guid) {
    while (!guid.empty() && std::isspace(static_cast<unsigned char>(guid.front()))) guid.remove_prefix(1);
    while (!guid.empty() && std::isspace(static_cast<unsigned char>(guid.back()))) guid.remove_suffix(1);
    // White space must be gone by now, or the brace in " {AB}" would not be at the front.
    if (guid.starts_with('{')) guid.remove_prefix(1);
    if (guid.ends_with('}')) guid.remove_suffix(1);
    std::string out(guid);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace orlix::lab
