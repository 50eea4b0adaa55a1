/*
 * Tests the signing of testnet documents. make_envelope wraps a document as JSON text holding its
 * base64 payload and a base64 Ed25519 signature. The first test takes that text apart and checks
 * the signature against libsodium with the key's public half. The other tests check that keys made
 * from a label or seed repeat exactly, and that an envelope equals envelope_json of the encoded
 * fields.
 */
#include "testnet/signing.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "json/base64.hpp"

namespace zolvantia::testnet {
namespace {

// Pulls the two fields out of the fixed envelope text.
std::pair<std::string, std::string> fields(const std::string& envelope) {
    // Splits by exact text, not by parsing JSON, so any space or other key order fails the test.
    const std::string head = R"({"payload":")";
    const std::string middle = R"(","signature":")";
    const std::string tail = R"("})";
    const auto split = envelope.find(middle);
    if (!envelope.starts_with(head) || !envelope.ends_with(tail) || split == std::string::npos) {
        ADD_FAILURE() << "not an envelope: " << envelope;
        return {};
    }
    // The signature runs from the end of the middle text up to where the tail begins.
    return {envelope.substr(head.size(), split - head.size()),
            envelope.substr(split + middle.size(),
                            envelope.size() - tail.size() - split - middle.size())};
}

TEST(TestnetSigning, EnvelopeVerifiesWithTheKeysPublicHalf) {
    // libsodium must be set up before verifying, and a negative answer means it could not be.
    ASSERT_GE(sodium_init(), 0);
    const KeyPair key = KeyPair::generate();
    // Holds both an escaped and a raw non-ASCII character, so the payload must keep the document's
    // bytes unchanged.
    const std::string document = R"({"schema":1,"sequence":7,"note":"\u00e9 é"})";
    const std::string envelope = make_envelope(document, key);

    const auto [payload_b64, signature_b64] = fields(envelope);
    const auto payload = json::base64_decode(payload_b64);
    const auto signature = json::base64_decode(signature_b64);
    ASSERT_TRUE(payload && signature);
    EXPECT_EQ(std::string(payload->begin(), payload->end()), document);
    // 64 bytes is a detached Ed25519 signature, and 32 bytes is its public key.
    ASSERT_EQ(signature->size(), 64u);

    const auto public_key = json::base64_decode(key.public_key_base64());
    ASSERT_TRUE(public_key);
    ASSERT_EQ(public_key->size(), 32u);
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), payload->data(), payload->size(),
                                          public_key->data()),
              0);

    // Another key, or other bytes, do not verify.
    const KeyPair other = KeyPair::generate();
    EXPECT_NE(crypto_sign_verify_detached(signature->data(), payload->data(), payload->size(),
                                          other.public_key.data()),
              0);
    // One trailing space is enough to break verification.
    const std::string changed = document + " ";
    EXPECT_NE(crypto_sign_verify_detached(signature->data(),
                                          reinterpret_cast<const unsigned char*>(changed.data()),
                                          changed.size(), public_key->data()),
              0);
}

TEST(TestnetSigning, LabelledKeysAreStableAndDistinct) {
    const KeyPair a1 = KeyPair::from_label("catalog");
    const KeyPair a2 = KeyPair::from_label("catalog");
    const KeyPair b = KeyPair::from_label("release");
    EXPECT_EQ(a1.public_key, a2.public_key);
    EXPECT_EQ(a1.secret_key, a2.secret_key);
    EXPECT_NE(a1.public_key, b.public_key);
    // Ed25519 signatures are deterministic, so envelopes are too.
    EXPECT_EQ(make_envelope("doc", a1), make_envelope("doc", a2));

    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    EXPECT_EQ(KeyPair::from_seed(seed).public_key, KeyPair::from_seed(seed).public_key);
}

TEST(TestnetSigning, EnvelopeTextFromFields) {
    EXPECT_EQ(envelope_json("e30=", "c2ln"), R"({"payload":"e30=","signature":"c2ln"})");
    const KeyPair key = KeyPair::from_label("k");
    const auto signature = key.sign(std::string_view("{}"));
    // Matches only because signing is deterministic and envelope_json puts its fields in as given.
    EXPECT_EQ(make_envelope("{}", key),
              envelope_json("e30=", json::base64_encode(std::span<const std::uint8_t>(signature))));
}

}  // namespace
}  // namespace zolvantia::testnet
