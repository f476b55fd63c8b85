#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orrely::shell::plugins {

// A minisign public key: algorithm "Ed", an 8-byte key id and a 32-byte Ed25519 key.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: the signature over the data (of its BLAKE2b-512 hash when prehashed,
// algorithm "ED"), the trusted comment and the global signature over signature + trusted comment.
struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The configured key is the base64 form of the whole key file ("untrusted comment: ..." line and the
// key line). A bare key line is accepted as well. Throws UpdaterError.
MinisignPublicKey decode_minisign_public_key(std::string_view configured);

// The feed's "signature" is the base64 form of the whole signature file. Throws UpdaterError.
MinisignSignature decode_minisign_signature(std::string_view encoded);

// Throws UpdaterError unless both signatures verify with `key` and the key ids agree.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data);

// Standard base64 with or without "=" padding, surrounding white space ignored. Throws UpdaterError.
std::string decode_base64(std::string_view text);

}  // namespace orrely::shell::plugins
