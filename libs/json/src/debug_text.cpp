#include "json/debug_text.hpp"

#include <algorithm>
#include <iterator>

#include "escape_table.hpp"
#include "json/utf8.hpp"

namespace zolvantia::json {

namespace {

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

// The table is made at build time from the Unicode Character Database: escaped are
// controls, format characters, surrogates, private use, unassigned code points, line
// and paragraph separators, spaces other than U+0020 and combining marks (Mn, Mc, Me).
bool debug_printable(char32_t c) {
    // The last range that starts at or before `c` holds it, or no range does.
    const auto& ranges = detail::kEscapedRanges;
    auto it =
        std::upper_bound(std::begin(ranges), std::end(ranges), c,
                         [](char32_t v, const detail::EscapedRange& r) { return v < r.first; });
    if (it == std::begin(ranges)) {
        return true;
    }
    --it;
    return c > it->last;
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
