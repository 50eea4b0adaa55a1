#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace zolvantia::platform {

// A random version-4 UUID (RFC 4122 variant) in its 36-character lowercase
// hyphenated form.
Result<std::string> uuid_v4();

// Sets the version-4 and variant bits of 16 bytes and formats them.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// Whether `text` is exactly what uuid_v4 makes: 36 characters, lowercase.
bool is_uuid_v4_text(std::string_view text);

}  // namespace zolvantia::platform
