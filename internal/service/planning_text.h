// Small text helpers shared by the planning code: the white space trimming
// and ASCII case folding with which request texts, GUIDs and drive letters
// are compared.
#pragma once

#include <string>
#include <string_view>

namespace orlix::service {

inline bool isPlanningSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isPlanningSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isPlanningSpace(s.back())) s.remove_suffix(1);
    return s;
}

inline bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

inline std::string toLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline std::string toUpperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace orlix::service
