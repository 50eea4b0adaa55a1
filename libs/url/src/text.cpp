/*
 * Converts between UTF-8 bytes and code points, and percent-encodes and percent-decodes text for
 * the URL parser. Decoding replaces each malformed sequence with U+FFFD, so later steps only ever
 * see whole code points. Encoding picks bytes through utf8_append. Each EncodeSet maps to a
 * compile-time table of ASCII flags, and all non-ASCII code points are always encoded.
 * percent_encode_append writes each byte of the code point as an uppercase %XX triplet.
 */
#include "text.hpp"

#include <array>
#include <cstdint>

namespace zolvantia::url::detail {

// The bounds on the first continuation byte reject overlong forms and values past U+10FFFF. E0
// needs A0 or higher, F0 needs 90 or higher, and F4 allows at most 8F. Leading bytes C0, C1, F5 to
// FF and stray continuation bytes take the else branch.
std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t cp = 0;
        // These bounds tighten only the first continuation byte; the loop resets them to the full
        // 80 to BF range after that byte.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lower = 0xA0;
            if (b0 == 0xED)
                upper = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0)
                lower = 0x90;
            if (b0 == 0xF4)
                upper = 0x8F;
        } else {
            // For example, a lone 0x80 yields one U+FFFD and decoding resumes at the next byte.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k) {
            if (i >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b < lower || b > upper) {
                ok = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            // Six payload bits are added per continuation byte. For C3 A9, cp starts at 0x03 and
            // becomes (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (b & 0x3F);
            ++i;
        }
        // A malformed sequence becomes one U+FFFD; the offending byte is
        // looked at again as the start of the next sequence.
        out.push_back(ok ? cp : 0xFFFD);
    }
    return out;
}

// The byte count follows the code point's range. U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80
// | 0x2C = AC.
void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view code_points) {
    std::string out;
    // One byte per code point is the exact size for ASCII input and a lower bound otherwise.
    out.reserve(code_points.size());
    for (char32_t c : code_points)
        utf8_append(out, c);
    return out;
}

namespace {

// Holds one flag per ASCII value. with() returns a widened copy, so each set below is built at
// compile time on top of the previous one.
struct AsciiSet {
    std::array<bool, 128> bits{};
    constexpr AsciiSet with(std::string_view chars) const {
        AsciiSet s = *this;
        for (char c : chars)
            s.bits[static_cast<unsigned char>(c)] = true;
        return s;
    }
};

constexpr AsciiSet make_c0() {
    AsciiSet s;
    for (int i = 0; i < 0x20; ++i)
        s.bits[i] = true;
    s.bits[0x7F] = true;
    return s;
}

// The sets nest: C0 is inside Query, Query is inside both SpecialQuery and Path, and Path is
// inside Userinfo. Fragment adds its own characters to C0.
constexpr AsciiSet kC0 = make_c0();
constexpr AsciiSet kFragment = kC0.with(" \"<>`");
constexpr AsciiSet kQuery = kC0.with(" \"#<>");
constexpr AsciiSet kSpecialQuery = kQuery.with("'");
constexpr AsciiSet kPath = kQuery.with("?^`{}");
constexpr AsciiSet kUserinfo = kPath.with("/:;=@[\\]|");

// Userinfo leaves the switch by break, so every enumerator reaches a return.
const AsciiSet& set_of(EncodeSet set) {
    switch (set) {
        case EncodeSet::C0Control:
            return kC0;
        case EncodeSet::Fragment:
            return kFragment;
        case EncodeSet::Query:
            return kQuery;
        case EncodeSet::SpecialQuery:
            return kSpecialQuery;
        case EncodeSet::Path:
            return kPath;
        case EncodeSet::Userinfo:
            break;
    }
    return kUserinfo;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// Everything from 0x7F up is encoded, so the table is indexed only below 0x7F and stays within its
// 128 entries.
bool in_encode_set(char32_t c, EncodeSet set) {
    return c >= 0x7F || set_of(set).bits[c];
}

// A code point outside the set is ASCII, so the narrowing cast is exact. An encoded one is written
// as one triplet per UTF-8 byte, so U+00E9 becomes "%C3%A9".
void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    utf8_append(bytes, c);
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out.push_back('%');
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0x0F]);
    }
}

std::string percent_encode(std::u32string_view code_points, EncodeSet set) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points)
        percent_encode_append(out, c, set);
    return out;
}

// A '%' is decoded only when two hex digits follow; otherwise it is copied as is. "a%41b" gives
// "aAb" and "%zz" stays "%zz". The result is raw bytes and is not checked as UTF-8.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '%' && i + 2 < bytes.size() &&
            is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace zolvantia::url::detail
