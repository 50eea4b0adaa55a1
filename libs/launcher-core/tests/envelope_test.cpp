/*
 * Exercises verify_signed_envelope, which reads a JSON body holding a base64 payload and a
 * signature, checks the signature against the configuration's public key and passes the decoded
 * payload to a caller's parser. The local verify supplies a parser that accepts only kDocument.
 * outcome folds each result into one string, so a case table can compare signature strictness,
 * JSON shape, the order of checks and the size bound.
 */
#include "launcher-core/envelope.hpp"

#include "json/base64.hpp"
#include "testnet/signing.hpp"

#include <gtest/gtest.h>

namespace zolvantia::core {
namespace {

using testnet::KeyPair;

// 13 bytes, so its base64 form ends in padding.
const std::string kDocument = R"({"schema":12})";

LauncherConfig config_for(const KeyPair& key) {
    return LauncherConfig{.catalog_url = *url::Url::parse("https://cdn.example/catalog.json"),
                          .auth_base_url = *url::Url::parse("https://id.example/"),
                          .public_key = key.public_key_base64()};
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return json::base64_encode(bytes); }

std::vector<std::uint8_t> signature_of(const KeyPair& key, std::string_view bytes) {
    const auto signature = key.sign(bytes);
    return {signature.begin(), signature.end()};
}

// The parser receives the payload after base64 decoding and returns a Json error unless the bytes
// equal kDocument, so "ok" proves the decoded document arrived unchanged.
Result<std::string> verify(std::string_view body, const LauncherConfig& config) {
    return verify_signed_envelope<std::string>(
        body, config, [](std::string_view payload) -> Result<std::string> {
            if (payload != kDocument) {
                return std::unexpected(CoreError::json("not the document"));
            }
            return std::string(payload);
        });
}

std::string outcome(const Result<std::string>& result) {
    if (result) {
        return "ok";
    }
    // Json errors collapse to "json" because their detail text varies; every other kind is
    // compared by its display text.
    return result.error().kind() == CoreError::Kind::Json ? "json" : result.error().display();
}

TEST(Envelope, AcceptsOnlyAStrictlyValidSignature) {
    const auto key = KeyPair::from_label("catalog");
    const auto other = KeyPair::from_label("other");
    const auto config = config_for(key);
    const std::string payload = json::base64_encode(kDocument);
    const auto good = signature_of(key, kDocument);

    // S + L: the same point equation holds, but S is not below the group order.
    auto high_s = good;
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                    0,    0,    0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds order to S, the second 32 bytes of the 64-byte signature, little-endian one byte at a
    // time: each byte keeps the low 8 bits of its sum and passes the rest on as carry, and the
    // carry out of the top byte is dropped.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = high_s[32 + i] + order[i] + carry;
        high_s[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A small-order R (the neutral point) with the signature's S.
    auto small_r = good;
    std::fill(small_r.begin(), small_r.begin() + 32, 0);
    small_r[0] = 1;
    auto short_sig = good;
    short_sig.pop_back();
    auto long_sig = good;
    long_sig.push_back(0);

    // kDocument's 13 bytes encode to 20 characters ending in "==", so cutting at the first "="
    // leaves 18 characters, which must be refused as a bad manifest.
    const std::string unpadded = payload.substr(0, payload.find('='));
    const std::string not_verified = "Подпись сборки не подтверждена. Установка остановлена";
    const std::string bad_signature = "Неверная подпись сборки";

    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Rows signed with another key or over the base64 text fail, so the signature must cover the
    // decoded bytes with the trusted key; the last four rows refuse the JSON shape itself.
    const Case cases[] = {
        {"valid", testnet::envelope_json(payload, b64(good)), "ok"},
        {"white space around", " \n" + testnet::envelope_json(payload, b64(good)) + "\r\n\t",
         "ok"},
        {"another key", testnet::envelope_json(payload, b64(signature_of(other, kDocument))),
         not_verified},
        {"signed over the base64 text",
         testnet::envelope_json(payload, b64(signature_of(key, payload))), not_verified},
        {"S + L", testnet::envelope_json(payload, b64(high_s)), not_verified},
        {"small-order R", testnet::envelope_json(payload, b64(small_r)), not_verified},
        {"63 bytes", testnet::envelope_json(payload, b64(short_sig)), bad_signature},
        {"65 bytes", testnet::envelope_json(payload, b64(long_sig)), bad_signature},
        {"unpadded payload", testnet::envelope_json(unpadded, b64(good)), "Неверный манифест"},
        {"third key",
         R"({"payload":")" + payload + R"(","signature":")" + b64(good) + R"(","keyId":"k"})",
         "json"},
        {"numeric signature", R"({"payload":")" + payload + R"(","signature":5})", "json"},
        {"repeated key",
         R"({"payload":")" + payload + R"(","payload":")" + payload + R"(","signature":")" +
             b64(good) + R"("})",
         "json"},
        {"second value", testnet::envelope_json(payload, b64(good)) + " {}", "json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(verify(c.body, config)), c.expected) << c.name;
    }
}

TEST(Envelope, ReadsTheDocumentOnlyAfterTheSignature) {
    const auto key = KeyPair::from_label("catalog");
    const std::string trailing = kDocument + " x";
    const auto body = testnet::make_envelope(trailing, key);
    // The trailing text is validly signed, so "json" here comes from the parser refusing a payload
    // that differs from kDocument after the signature has passed.
    EXPECT_EQ(outcome(verify(body, config_for(key))), "json");

    auto config = config_for(key);
    // With this configured key, the same well-formed envelope must fail with the trust-key text
    // instead of verifying.
    config.public_key = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    EXPECT_EQ(outcome(verify(testnet::make_envelope(kDocument, key), config)),
              "Неверный ключ доверия");
}

TEST(Envelope, TheSizeBoundComesFirst) {
    const auto key = KeyPair::from_label("catalog");
    std::string body = testnet::make_envelope(kDocument, key);
    // Spaces pad the body to exactly kMaxSignedDocument bytes, which still verifies because
    // surrounding white space is allowed; one more byte must fail with the size text rather than a
    // JSON or signature error.
    body.append(kMaxSignedDocument - body.size(), ' ');
    EXPECT_EQ(outcome(verify(body, config_for(key))), "ok");
    body.push_back(' ');
    EXPECT_EQ(outcome(verify(body, config_for(key))), "Слишком большой манифест");
}

}  // namespace
}  // namespace zolvantia::core
