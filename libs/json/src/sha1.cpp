/*
 * Converts a 20-byte SHA-1 digest to and from its 40-character hex text, and reads or writes it as
 * a JSON string.
 */
#include "json/sha1.hpp"

#include "json/hex.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace zolvantia::json {
std::optional<Sha1> parse_sha1_hex(std::string_view text) {
    // The length check comes first, so the loop's reads of text[2*i+1] stay in range.
    if (text.size() != 40) {
        return std::nullopt;
    }
    Sha1 out;
    for (std::size_t i = 0; i < 20; ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For example, the pair "a3" gives 10 << 4 | 3, which is 0xa3.
        out.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::string sha1_hex(const Sha1& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Output is always lowercase, while parsing accepts whatever hex_digit_value accepts.
    std::string out(40, '0');
    for (std::size_t i = 0; i < 20; ++i) {
        out[2 * i] = kHex[digest.bytes[i] >> 4];
        out[2 * i + 1] = kHex[digest.bytes[i] & 15];
    }
    return out;
}

void write_sha1_hex(Writer& w, const Sha1& digest) {
    w.string(sha1_hex(digest));
}

Sha1 read_sha1(Reader& r) {
    if (r.peek() != Kind::String) {
        r.invalid_type("a bytes string (40 hex characters)");
    }
    // A wrong length and a non-hex character both end in the same failure message.
    const auto digest = parse_sha1_hex(r.string());
    if (!digest) {
        r.fail("invalid bytes string (40 hex characters)");
    }
    return *digest;
}

}  // namespace zolvantia::json
