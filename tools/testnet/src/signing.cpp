/*
 * Wraps libsodium signing: a key pair comes from fresh randomness, from a 32-byte seed, or
 * deterministically from a text label, and it produces detached 64-byte signatures. make_envelope
 * signs a document's raw bytes and wraps the base64 of the document and of the signature in a
 * two-field JSON object. Each member that calls libsodium runs ensure_sodium first, so callers
 * need no separate initialisation step.
 */
#include "testnet/signing.hpp"

#include <sodium.h>

#include <stdexcept>

#include "json/base64.hpp"

namespace zolvantia::testnet {
namespace {

// Each libsodium-using member calls this first; a negative result from sodium_init becomes a
// runtime_error, so no key or signature is made after a failed initialisation.
void ensure_sodium() {
    // sodium_init is safe to call from several threads and more than once.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

}  // namespace

KeyPair KeyPair::generate() {
    ensure_sodium();
    KeyPair pair;
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

KeyPair KeyPair::from_seed(std::span<const std::uint8_t, 32> seed) {
    ensure_sodium();
    KeyPair pair;
    crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
    return pair;
}

// The same label gives the same key pair on every run: the label bytes go through unkeyed generic
// hashing into a 32-byte seed, which from_seed expands. The seed is wiped afterwards so it does
// not stay in stack memory.
KeyPair KeyPair::from_label(std::string_view label) {
    ensure_sodium();
    std::array<std::uint8_t, 32> seed{};
    crypto_generichash(seed.data(), seed.size(),
                       reinterpret_cast<const unsigned char*>(label.data()), label.size(), nullptr,
                       0);
    KeyPair pair = from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return pair;
}

std::string KeyPair::public_key_base64() const {
    return json::base64_encode(std::span<const std::uint8_t>(public_key));
}

// A detached signature holds only the 64 signature bytes, not the message; the signature-length
// output is not needed, so nullptr is passed.
std::array<std::uint8_t, 64> KeyPair::sign(std::span<const std::uint8_t> bytes) const {
    ensure_sodium();
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_key.data());
    return signature;
}

// Signs the string's bytes exactly as stored, with no terminator and no change of encoding.
std::array<std::uint8_t, 64> KeyPair::sign(std::string_view bytes) const {
    return sign(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

// Builds {"payload":"…","signature":"…"} by plain concatenation; both arguments are inserted
// verbatim, so they must already be base64 text.
std::string envelope_json(std::string_view payload_base64, std::string_view signature_base64) {
    // Base64 text needs no JSON escaping.
    std::string out = R"({"payload":")";
    out += payload_base64;
    out += R"(","signature":")";
    out += signature_base64;
    out += R"("})";
    return out;
}

// The signature covers the raw document bytes, not their base64 form, so a verifier has to decode
// the payload before checking it.
std::string make_envelope(std::string_view document, const KeyPair& key) {
    const auto signature = key.sign(document);
    return envelope_json(json::base64_encode(document),
                         json::base64_encode(std::span<const std::uint8_t>(signature)));
}

}  // namespace zolvantia::testnet
