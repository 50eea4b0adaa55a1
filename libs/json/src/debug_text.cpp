#include "json/debug_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/utf8.hpp"

namespace zolvantia::json {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Code points that are written escaped: controls, separators other than the plain
// space, format characters, private use, non-characters and combining marks (the
// marks that a reader could not see on their own). Sorted, not overlapping.
constexpr std::array kEscaped = {
    Range{0x0000, 0x001F},    Range{0x007F, 0x00A0},   Range{0x00AD, 0x00AD},
    Range{0x0300, 0x036F},    Range{0x0483, 0x0489},   Range{0x0591, 0x05BD},
    Range{0x05BF, 0x05BF},    Range{0x05C1, 0x05C2},   Range{0x05C4, 0x05C5},
    Range{0x05C7, 0x05C7},    Range{0x0600, 0x0605},   Range{0x0610, 0x061A},
    Range{0x061C, 0x061C},    Range{0x064B, 0x065F},   Range{0x0670, 0x0670},
    Range{0x06D6, 0x06DD},    Range{0x06DF, 0x06E4},   Range{0x06E7, 0x06E8},
    Range{0x06EA, 0x06ED},    Range{0x070F, 0x070F},   Range{0x0711, 0x0711},
    Range{0x0730, 0x074A},    Range{0x0900, 0x0903},   Range{0x093A, 0x093C},
    Range{0x093E, 0x094F},    Range{0x0951, 0x0957},   Range{0x0962, 0x0963},
    Range{0x1680, 0x1680},    Range{0x180B, 0x180F},   Range{0x1AB0, 0x1AFF},
    Range{0x1DC0, 0x1DFF},    Range{0x2000, 0x200F},   Range{0x2028, 0x202F},
    Range{0x205F, 0x2064},    Range{0x2066, 0x206F},   Range{0x20D0, 0x20FF},
    Range{0x2CEF, 0x2CF1},    Range{0x2DE0, 0x2DFF},   Range{0x3000, 0x3000},
    Range{0x302A, 0x302F},    Range{0x3099, 0x309A},   Range{0xA66F, 0xA672},
    Range{0xA674, 0xA67D},    Range{0xA69E, 0xA69F},   Range{0xD800, 0xF8FF},
    Range{0xFE00, 0xFE0F},    Range{0xFE20, 0xFE2F},   Range{0xFEFF, 0xFEFF},
    Range{0xFFF9, 0xFFFB},    Range{0xFFFE, 0xFFFF},   Range{0x1D165, 0x1D169},
    Range{0x1D16D, 0x1D172},  Range{0x1D17B, 0x1D182}, Range{0xE0000, 0xE0FFF},
    Range{0xF0000, 0x10FFFF},
};

void append_hex_escape(std::string& out, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[value & 15];
        value >>= 4;
    } while (value != 0);
    out += "\\u{";
    while (n > 0) {
        out += digits[--n];
    }
    out += '}';
}

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point;
// 0 when the first byte does not begin one.
std::size_t decode_one(std::string_view s, char32_t& c) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = b(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() < len || b(1) < lo || b(1) > hi) {
        return 0;
    }
    char32_t value = lead & (0xFF >> (len + 1));
    value = value << 6 | (b(1) & 0x3F);
    for (std::size_t i = 2; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (b(i) & 0x3F);
    }
    c = value;
    return len;
}

}  // namespace

bool debug_printable(char32_t c) {
    auto it = std::upper_bound(kEscaped.begin(), kEscaped.end(), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    if (it == kEscaped.begin()) {
        return true;
    }
    --it;
    return c > it->second;
}

void append_debug_quote(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t len = decode_one(text, c);
        if (len == 0) {
            append_hex_escape(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (debug_printable(c)) {
                    out.append(text.substr(0, len));
                } else {
                    append_hex_escape(out, c);
                }
        }
        text.remove_prefix(len);
    }
    out += '"';
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quote(out, text);
    return out;
}

std::string debug_bytes(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    bool first = true;
    for (std::uint8_t byte : bytes) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += std::to_string(byte);
    }
    out += ']';
    return out;
}

std::string debug_output(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return debug_quote(bytes);
    }
    return debug_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zolvantia::json
