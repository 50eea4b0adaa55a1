#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tessarine {

// One piece of a version: decimal digits after at most one leading "+", the whole
// text, within T's range. Nothing otherwise (an empty piece included).
template <class T>
std::optional<T> parse_decimal_piece(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tessarine
