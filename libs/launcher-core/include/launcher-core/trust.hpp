#pragma once

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace zolvantia::core {

using TrustKey = std::array<std::uint8_t, 32>;

// An https address without user name, password or fragment.
Result<void> require_https(const url::Url& address);

// The standard base64 form of an Ed25519 public key: exactly 32 bytes that decode
// to a point of the curve.
Result<TrustKey> parse_trust_key(std::string_view text);

// Refuses a development configuration, non-https service addresses and an
// unusable key, in that order.
Result<void> check_launcher_config(const LauncherConfig& config);

// Admits an address only from the origin of one of the trusted download origins.
Result<void> check_trusted_source(const LauncherConfig& config, const url::Url& address);

}  // namespace zolvantia::core
