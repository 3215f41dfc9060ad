// Windows CNG implementation.
#ifdef _WIN32

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <climits>
#include <cstdio>

#include "internal/base/random.h"
#include "internal/base/sha256.h"

namespace orlix {

namespace {

Error statusError(std::string_view call, NTSTATUS status) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": status 0x%08lx", static_cast<unsigned long>(status));
    return Error::make(std::string(call) + buf);
}

// NTSTATUS is signed: warnings and errors have the top bit set and so are negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

// Owns both handles, so create() can return early at any step. The hash goes before the algorithm
// it was made from. A null hash also marks a finished object, and failure holds the first error
// met by update().
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::optional<Error> failure;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    NTSTATUS st = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(st)) {
        state->algorithm = nullptr;
        return fail(statusError("BCryptOpenAlgorithmProvider", st));
    }
    st = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (!succeeded(st)) {
        state->hash = nullptr;
        return fail(statusError("BCryptCreateHash", st));
    }
    return Sha256(std::move(state));
}

void Sha256::update(const void* data, size_t size) {
    // Once a failure is stored, later data is ignored, so finish() reports the first error.
    if (!state_ || state_->failure) return;
    if (state_->hash == nullptr) {
        state_->failure = Error::make("sha256: hash already finished");
        return;
    }
    auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
    while (size > 0) {
        // ULONG is 32 bits on Windows while size_t may be 64, so 5368709120 bytes go in as
        // 4294967295 and then 1073741825.
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        const NTSTATUS st = BCryptHashData(state_->hash, p, chunk, 0);
        if (!succeeded(st)) {
            state_->failure = statusError("BCryptHashData", st);
            return;
        }
        p += chunk;
        size -= chunk;
    }
}

Result<Sha256Digest> Sha256::finish() {
    if (!state_) return fail(Error::make("sha256: hash was moved from"));
    if (state_->failure) return fail(*state_->failure);
    if (state_->hash == nullptr) return fail(Error::make("sha256: hash already finished"));
    Sha256Digest digest{};
    const NTSTATUS st = BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    // Destroyed whether or not the finish succeeded; the null that follows marks the object spent
    // and keeps ~State() from destroying the handle twice.
    BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
    if (!succeeded(st)) return fail(statusError("BCryptFinishHash", st));
    return digest;
}

Status fillRandom(void* data, size_t size) {
    auto* p = static_cast<UCHAR*>(data);
    // A size of zero succeeds without a call. After a failure, earlier chunks may already be
    // filled, so the buffer must not be used.
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        // The system-preferred flag requires the null algorithm handle.
        const NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(st)) return fail(statusError("BCryptGenRandom", st));
        p += chunk;
        size -= chunk;
    }
    return ok();
}

}  // namespace orlix

#endif  // _WIN32
