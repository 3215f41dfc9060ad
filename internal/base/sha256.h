// SHA-256 through the system's cryptographic library (libcrypto on Linux,
// CNG on Windows). The library may refuse (out of memory, provider missing),
// so creating and finishing a hash return errors rather than assume success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    static Result<Sha256> create();

    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    // A failure inside the library is kept and reported by finish().
    void update(const void* data, size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    void update(std::span<const std::byte> data) { update(data.data(), data.size()); }
    void update(std::span<const uint8_t> data) { update(data.data(), data.size()); }

    // The digest of everything given to update(). The object is spent
    // afterwards: further calls fail.
    Result<Sha256Digest> finish();

    struct State;

private:
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

Result<Sha256Digest> sha256(std::string_view data);
// 64 lower-case hex digits.
Result<std::string> sha256Hex(std::string_view data);

// Lower-case hex of any bytes.
std::string hexLower(std::span<const uint8_t> bytes);

}  // namespace orlix
