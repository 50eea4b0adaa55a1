#pragma once

#include <string_view>

namespace zolvantia::core {

// A server or release id: it names a folder and travels in commands, so it is
// kept to 1-64 bytes of lowercase letters, digits and "-".
inline bool valid_server_id(std::string_view id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// Exactly 64 lowercase hexadecimal digits.
inline bool valid_sha256_hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace zolvantia::core
