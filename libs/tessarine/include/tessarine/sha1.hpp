#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// A SHA-1 digest as the documents carry it.
using Sha1 = std::array<std::uint8_t, 20>;

// Exactly 40 hexadecimal digits of either case, high half of each byte
// first; anything else (nothing trimmed) is none.
std::optional<Sha1> parse_sha1_hex(std::string_view text);

// The digest as 40 lower-case hexadecimal digits.
std::string sha1_hex(const Sha1& digest);

}  // namespace tessarine
