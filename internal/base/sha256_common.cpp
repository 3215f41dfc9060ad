/*
 * Produces lower-case hex text from bytes, either for a one-shot SHA-256 or for fresh random
 * bytes; a failure in hashing or in the random source returns to the caller through TRY.
 */
#include <vector>

#include "internal/base/random.h"
#include "internal/base/sha256.h"

namespace orlix {

std::string hexLower(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The high half comes first: 0x3C gives "3" and then "c".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return out;
}

Result<Sha256Digest> sha256(std::string_view data) {
    Sha256 h = TRY(Sha256::create());
    h.update(data);
    return h.finish();
}

Result<std::string> sha256Hex(std::string_view data) {
    const Sha256Digest d = TRY(sha256(data));
    return hexLower(d);
}

Result<std::string> randomHex(size_t size) {
    std::vector<uint8_t> bytes(size);
    TRY(fillRandom(bytes.data(), bytes.size()));
    return hexLower(bytes);
}

}  // namespace orlix
