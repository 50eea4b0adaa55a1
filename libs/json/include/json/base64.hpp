#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::json {

// Standard base64 (RFC 4648 alphabet) with canonical "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, padding present and canonical
// (unused bits zero), no white space, no URL-safe letters. Anything else is
// refused with nullopt.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zolvantia::json
