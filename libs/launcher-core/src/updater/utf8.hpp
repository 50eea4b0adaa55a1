/*
 * Strict header-only UTF-8 decoding: decode turns bytes into code points or gives nullopt, and
 * valid only asks whether decode succeeds.
 */
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zolvantia::core::utf8 {

// The code points of a UTF-8 text, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
inline std::optional<std::vector<char32_t>> decode(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        // Lead bytes 0x80–0xc1 and 0xf5–0xff fall to the else branch. 0x80–0xbf are continuation
        // bytes, 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and above would
        // exceed U+10FFFF.
        if (c < 0x80) {
            code = c;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return std::nullopt;
        }
        // A truncated sequence is caught here: "\xe2\x82" has size 2, i 0 and extra 2, and 0 + 2
        // >= 2 rejects it before text[2] is read.
        if (i + extra >= text.size() && extra > 0) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3f);
        }
        // The lead range already excludes two-byte overlongs, so only three- and four-byte ones
        // are tested. e0 80 80 gives 0 < 0x800, ed a0 80 gives the surrogate 0xd800, and f4 90 80
        // 80 gives 0x110000.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            return std::nullopt;
        }
        out.push_back(code);
        i += extra + 1;
    }
    return out;
}

inline bool valid(std::string_view text) {
    return decode(text).has_value();
}

}  // namespace zolvantia::core::utf8
