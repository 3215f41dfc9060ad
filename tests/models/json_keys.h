// Test helpers: re-spell every object key of a JSON text, to check that
// records read keys without regard to letter case.
#pragma once

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

namespace orlix::testing {

enum class KeyCase { Upper, Lower, Alternating };

inline std::string respell(const std::string& key, KeyCase c) {
    std::string out = key;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(out[i]);
        bool upper = c == KeyCase::Upper || (c == KeyCase::Alternating && i % 2 == 0);
        out[i] = static_cast<char>(upper ? std::toupper(ch) : std::tolower(ch));
    }
    return out;
}

inline nlohmann::json respellKeys(const nlohmann::json& v, KeyCase c) {
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[respell(it.key(), c)] = respellKeys(it.value(), c);
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(respellKeys(e, c));
        return out;
    }
    return v;
}

// `text` with every key re-spelled in the given letter case.
inline std::string respellKeys(const std::string& text, KeyCase c) {
    return respellKeys(nlohmann::json::parse(text), c).dump();
}

}  // namespace orlix::testing
