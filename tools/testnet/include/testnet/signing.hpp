#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zolvantia::testnet {

// An Ed25519 key pair for signing fixtures.
struct KeyPair {
    std::array<std::uint8_t, 32> public_key{};
    // libsodium's form: the 32-byte seed followed by the public key.
    std::array<std::uint8_t, 64> secret_key{};

    static KeyPair generate();
    static KeyPair from_seed(std::span<const std::uint8_t, 32> seed);
    // The same key in every run for the same label (the seed is the label's
    // BLAKE2b-256 digest), so fixtures can name keys by role.
    static KeyPair from_label(std::string_view label);

    std::string public_key_base64() const;

    // The detached 64-byte signature over `bytes`.
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> bytes) const;
    std::array<std::uint8_t, 64> sign(std::string_view bytes) const;
};

// The signed-document form: {"payload":"<base64 of document>","signature":
// "<base64 of the Ed25519 signature over the document bytes>"}.
std::string make_envelope(std::string_view document, const KeyPair& key);

// The same JSON text from ready base64 fields, for building envelopes that
// must not verify (payload and signature that do not belong together).
std::string envelope_json(std::string_view payload_base64, std::string_view signature_base64);

}  // namespace zolvantia::testnet
