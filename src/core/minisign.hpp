#pragma once
// minisign public keys and signature files, checked with Ed25519.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace zz::minisign {

struct PublicKey {
    std::string key_id; // 8 bytes as stored
    std::string key;    // 32 bytes, Ed25519
};

// Accepts the key line alone (56 base64 characters), the two-line key file, or
// the base64 form of that file (one line of 152 characters).
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 of the data
    std::string key_id;     // 8 bytes
    std::string signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature; // 64 bytes over signature and trusted comment
};

// The four-line signature file.
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it.
std::string key_id_text(std::string_view key_id);

// Checks that the signature file was made by key for data, its trusted comment
// included; returns the trusted comment.
Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature_file);

} // namespace zz::minisign
