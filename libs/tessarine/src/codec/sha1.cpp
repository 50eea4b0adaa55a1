/*
 * Converts SHA-1 digests between their 20 raw bytes and hexadecimal text. Parsing takes two digits
 * per byte, high digit first, and accepts either case. Printing always gives lower case, so
 * parsing and then printing a text may change its case but never its digits.
 */
#include "tessarine/sha1.hpp"

namespace tessarine {

namespace {

// Value of one hexadecimal digit of either case, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<Sha1> parse_sha1_hex(std::string_view text) {
    Sha1 digest{};
    // A text of any length but 40 is refused before any digit is examined.
    if (text.size() != digest.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For example, "a7" gives high 10 and low 7, which makes the byte 0xa7.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

std::string sha1_hex(const Sha1& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace tessarine
