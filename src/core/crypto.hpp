#pragma once
// Hashes and signature checks on top of libgcrypt, the one crypto library of both
// targets.
#include <cstddef>
#include <string>
#include <string_view>

namespace zz::crypto {

// Raw digests: 32 and 64 bytes.
std::string sha256(std::string_view data);
std::string blake2b_512(std::string_view data);

// n bytes from the system's strong random source.
std::string random_bytes(std::size_t n);

// Lower-case hexadecimal form of raw bytes.
std::string hex(std::string_view bytes);

// Ed25519 (RFC 8032, pure form): true when signature (64 bytes) is public_key's
// (32 bytes) signature of message.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

} // namespace zz::crypto
