#pragma once

// Code point and percent-encoding helpers shared by the parser and the host
// parser.

#include <string>
#include <string_view>

namespace zolvantia::url::detail {

// Decodes UTF-8, replacing each malformed sequence with U+FFFD. A leading
// byte order mark is kept.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view code_points);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c`, percent-encoding its UTF-8 bytes when it is in `set`.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
std::string percent_encode(std::u32string_view code_points, EncodeSet set);
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) {
    return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
}
inline bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f');
}
inline bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline char32_t ascii_lower(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
}
inline unsigned hex_value(char32_t c) {
    return is_ascii_digit(c) ? c - U'0' : (c | 0x20) - U'a' + 10;
}

}  // namespace zolvantia::url::detail
