#pragma once

// The digests the stand-ins name files by.
#include <array>
#include <string>
#include <string_view>

namespace zolvantia::testnet {

std::array<unsigned char, 32> sha256(std::string_view bytes);

// Lower-case hex digests.
std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

}  // namespace zolvantia::testnet
