#pragma once

#include <cstddef>
#include <string_view>

#include "json/hex.hpp"

namespace zolvantia::core {

// The 36-character 8-4-4-4-12 form of a UUID, hexadecimal digits of either case.
inline bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !json::is_hex_digit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace zolvantia::core
