#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::core {

using UuidBytes = std::array<std::uint8_t, 16>;

// Reads a UUID in any of its four usual text forms: 32 hexadecimal digits,
// 8-4-4-4-12, the same in curly braces, or behind "urn:uuid:" (prefix in any
// letter case). Digits of either case.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);

// 8-4-4-4-12 in lowercase.
std::string uuid_hyphenated(const UuidBytes& uuid);
// 32 lowercase hexadecimal digits, the form the game takes for "--uuid".
std::string uuid_simple(const UuidBytes& uuid);

inline bool is_nil_uuid(const UuidBytes& uuid) {
    return uuid == UuidBytes{};
}

}  // namespace zolvantia::core
