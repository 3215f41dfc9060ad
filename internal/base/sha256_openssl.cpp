// libcrypto implementation, used on every build but Windows.
#ifndef _WIN32

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "internal/base/random.h"
#include "internal/base/sha256.h"

namespace orlix {

namespace {

// Takes the oldest queued error and then empties the queue, so a later failure cannot report
// leftovers from this one. With nothing queued the text is just the call's name and "failed".
Error opensslError(std::string_view call) {
    const unsigned long code = ERR_get_error();
    std::string text(call);
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    } else {
        text += " failed";
    }
    ERR_clear_error();
    return Error::make(std::move(text));
}

}  // namespace

struct Sha256::State {
    // Null once finish() has run, which is how a finished hash is told from a running one.
    // EVP_MD_CTX_free accepts null, so the destructor needs no test.
    EVP_MD_CTX* ctx = nullptr;
    // The first failure met by update(), which returns nothing itself; finish() reports it.
    std::optional<Error> failure;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move leaves state_ null, which update() and finish() both test for.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    state->ctx = EVP_MD_CTX_new();
    if (state->ctx == nullptr) return fail(opensslError("EVP_MD_CTX_new"));
    if (EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) != 1) return fail(opensslError("EVP_DigestInit_ex"));
    return Sha256(std::move(state));
}

void Sha256::update(const void* data, size_t size) {
    if (!state_ || state_->failure) return;
    if (state_->ctx == nullptr) {
        state_->failure = Error::make("sha256: hash already finished");
        return;
    }
    if (EVP_DigestUpdate(state_->ctx, data, size) != 1) state_->failure = opensslError("EVP_DigestUpdate");
}

Result<Sha256Digest> Sha256::finish() {
    if (!state_) return fail(Error::make("sha256: hash was moved from"));
    if (state_->failure) return fail(*state_->failure);
    if (state_->ctx == nullptr) return fail(Error::make("sha256: hash already finished"));
    Sha256Digest digest{};
    unsigned int size = 0;
    const int rc = EVP_DigestFinal_ex(state_->ctx, digest.data(), &size);
    // Freed whatever the result, so a failed finish also ends the hash and a second call gets
    // "already finished".
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
    if (rc != 1 || size != digest.size()) return fail(opensslError("EVP_DigestFinal_ex"));
    return digest;
}

Status fillRandom(void* data, size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        // RAND_bytes counts in int, so a larger request is filled in pieces of at most INT_MAX
        // bytes. A size of zero makes no call and succeeds.
        const int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(p, chunk) != 1) return fail(opensslError("RAND_bytes"));
        p += chunk;
        size -= static_cast<size_t>(chunk);
    }
    return ok();
}

}  // namespace orlix

#endif  // _WIN32
