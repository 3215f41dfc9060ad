#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Where a test finds the source tree's test data and this build's programs.
// Only test_support.cpp is compiled with the checkout's paths, so every other
// test unit compiles the same in any clone and the compiler cache can share it.
const char* orlixTestData();   // tests/ of the source tree
const char* orlixBinaryDir();  // the build folder

// A host file's bytes, or empty when it cannot be opened.
inline std::string readFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::string out;
    if (!in) return out;
    // Sized at once and not zero-filled first: disk images are read whole,
    // and a growing buffer copied them over and over.
    const auto size = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
    in.seekg(0);
    // GCC 12's library passes the capacity, not the size asked for.
    out.resize_and_overwrite(size, [&](char* data, size_t) {
        in.read(data, static_cast<std::streamsize>(size));
        return static_cast<size_t>(in.gcount());
    });
    return out;
}

inline void writeFileBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
