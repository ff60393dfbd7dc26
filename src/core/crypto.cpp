/*
 * Wraps libgcrypt's hashing, random and Ed25519 calls in functions that take and return raw bytes
 * in standard strings. Whatever calls the library goes through ensure_initialised first, so
 * callers need no set-up step of their own; hex is plain arithmetic and skips it. The two hashes
 * share digest, and the signature check builds its key, signature and message as S-expressions
 * whose release is tied to scope.
 */
#include "core/crypto.hpp"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace zz::crypto {
namespace {

// libgcrypt must be initialised once before any other call, from one thread.
void ensure_initialised() {
    static std::once_flag once;
    // If the version check throws, the flag stays unset and the next caller runs the set-up again.
    std::call_once(once, [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            throw std::runtime_error("libgcrypt is older than its headers");
        // Only public keys pass through here: no secure memory is needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::string digest(int algorithm, std::string_view data) {
    ensure_initialised();
    // The buffer must have the algorithm's exact digest length, because the hash call writes that
    // many bytes without being told the size.
    std::string out(gcry_md_get_algo_dlen(algorithm), '\0');
    gcry_md_hash_buffer(algorithm, out.data(), data.data(), data.size());
    return out;
}

struct Sexp {
    gcry_sexp_t s = nullptr;
    ~Sexp() { gcry_sexp_release(s); }
};

} // namespace

std::string sha256(std::string_view data) {
    return digest(GCRY_MD_SHA256, data);
}
std::string blake2b_512(std::string_view data) {
    return digest(GCRY_MD_BLAKE2B_512, data);
}

std::string random_bytes(std::size_t n) {
    ensure_initialised();
    std::string out(n, '\0');
    gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    ensure_initialised();
    Sexp key, sig, data;
    const int key_len = 32, half = 32;
    const auto msg_len = static_cast<int>(message.size());
    // The %b format takes its length as an int, so a message above 2^31 - 1 bytes cannot be handed
    // over and counts as not verified.
    if (message.size() > 0x7fffffff) return false;
    // A non-zero result means the expression could not be built. The chain stops there, and the
    // Sexp destructors free whatever exists by then.
    if (gcry_sexp_build(&key.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", key_len,
                        public_key.data()) ||
        gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(), half,
                        signature.data() + 32) ||
        gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", msg_len,
                        message.data()))
        return false;
    return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

} // namespace zz::crypto
