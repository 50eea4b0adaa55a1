/*
 * Shared builders for updater tests: a fixed clock value, a release signing key made once, the
 * fields of a release document with defaults, and helpers that turn those fields into JSON, a
 * signed envelope and the matching UpdaterTrust. ReleaseFields feeds release_json, signed_release
 * wraps that JSON with a key, and make_trust names the same key and an installed sequence.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "testnet/release.hpp"
#include "testnet/signing.hpp"

namespace zolvantia::core::test {

// Default expiry in ReleaseFields is one hour past this fixed time.
inline constexpr std::uint64_t kNow = 1'800'000'000;
inline std::uint64_t fixed_now() {
    return kNow;
}

inline const testnet::KeyPair& release_key() {
    // Made once from a label, so every call returns the same pair and documents signed with it
    // verify against make_trust's default key.
    static const testnet::KeyPair key = testnet::KeyPair::from_label("launcher release signing");
    return key;
}

// A well-formed 64-hex-digit digest used when a test needs none of its own.
inline constexpr std::string_view kDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The fields of a release document, written in declared order; tests change
// one at a time.
struct ReleaseFields {
    std::uint64_t schema = 1;
    std::string product = "zolvantia-launcher";
    std::string platform = std::string(kReleasePlatform);
    std::string channel = "stable";
    std::string version = "0.4.1";
    // Equal to make_trust's default installed sequence, so an unchanged release counts as already
    // installed.
    std::uint64_t sequence = 2;
    std::uint64_t expires_at = kNow + 3600;
    std::string url;  // empty: the expected address below the origin
    std::uint64_t size = 4096;
    std::string sha256 = std::string(kDigest);
    std::string notes = "Исправления";
};

inline std::string release_url(std::string_view origin, std::string_view version,
                               std::string_view sha256) {
    return std::string(origin) + testnet::release_path(version, sha256);
}

// An empty url is replaced by the address derived from origin, version and digest.
inline std::string release_json(const ReleaseFields& f, std::string_view origin) {
    return testnet::release_json(
        {.version = f.version,
         .sequence = f.sequence,
         .expires_at = f.expires_at,
         .url = f.url.empty() ? release_url(origin, f.version, f.sha256) : f.url,
         .size = f.size,
         .sha256 = f.sha256,
         .notes = f.notes,
         .platform = f.platform,
         .channel = f.channel,
         .schema = f.schema,
         .product = f.product});
}

inline std::string signed_release(const ReleaseFields& f, std::string_view origin,
                                  const testnet::KeyPair& key = release_key()) {
    return testnet::make_envelope(release_json(f, origin), key);
}

// The dereference assumes the metadata URL parses.
inline UpdaterTrust make_trust(std::string_view metadata_url, std::uint64_t installed_sequence = 2,
                               const testnet::KeyPair& key = release_key()) {
    UpdaterTrust trust;
    trust.metadata_url = *url::Url::parse(metadata_url);
    trust.public_key = key.public_key_base64();
    trust.installed_sequence = installed_sequence;
    return trust;
}

}  // namespace zolvantia::core::test
