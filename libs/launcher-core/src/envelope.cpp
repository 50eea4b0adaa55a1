/*
 * Verifies a signed document and returns its payload. The body is read as a JSON object holding a
 * base64 payload and a base64 detached signature. The decoded payload is returned as text only
 * after a libsodium Ed25519 check against the public key in the launcher config; every earlier
 * failure ends the call with an error.
 */
#include "launcher-core/envelope.hpp"

#include "json/base64.hpp"
#include "launcher-core/json_values.hpp"
#include "launcher-core/trust.hpp"

#include <sodium.h>

namespace zolvantia::core {

// Only the keys payload and signature are read, and any other key makes reading fail.
const json::Record<Envelope>& json_record(json::tag<Envelope>) {
    using json::field;
    static const json::Record<Envelope> record(
        "Envelope",
        {
            field<&Envelope::payload>("payload"),
            field<&Envelope::signature>("signature"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

Result<Envelope> read_envelope(std::string_view body) {
    return read_json_record<Envelope>(body);
}

Result<std::string> verify_envelope_payload(std::string_view body, const LauncherConfig& config) {
    // The size limit is checked before any parsing, so an oversized body costs no JSON or base64
    // work.
    if (body.size() > kMaxSignedDocument) {
        return invalid(kSignedDocumentTooLargeText);
    }
    auto envelope = read_envelope(body);
    if (!envelope) {
        return std::unexpected(std::move(envelope).error());
    }
    const auto payload = json::base64_decode(envelope->payload);
    if (!payload) {
        return std::unexpected(CoreError::invalid("Неверный манифест"));
    }
    const auto signature = json::base64_decode(envelope->signature);
    // A signature must decode and be exactly crypto_sign_BYTES (64) long before libsodium sees it.
    if (!signature || signature->size() != crypto_sign_BYTES) {
        return std::unexpected(CoreError::invalid("Неверная подпись сборки"));
    }
    // The key is parsed from the config on each call, and a bad key returns parse_trust_key's own
    // error rather than a signature error.
    const auto key = parse_trust_key(config.public_key);
    if (!key) {
        return std::unexpected(key.error());
    }
    // libsodium's verification is the strict one: S below the group order, and
    // small-order R or key refused.
    if (sodium_init() < 0 || crypto_sign_verify_detached(signature->data(), payload->data(),
                                                         payload->size(), key->data()) != 0) {
        // A failing sodium_init is reported like a signature that does not verify, so no payload
        // comes back unverified.
        return std::unexpected(
            CoreError::invalid("Подпись сборки не подтверждена. Установка остановлена"));
    }
    // The payload bytes are returned exactly as they decoded, with no UTF-8 or JSON check here.
    return std::string(payload->begin(), payload->end());
}

}  // namespace zolvantia::core
