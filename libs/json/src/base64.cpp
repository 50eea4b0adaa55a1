/*
 * Encodes bytes as standard Base64 text with "=" padding and decodes it back strictly. The decoder
 * accepts only lengths divisible by four, characters of the alphabet, "=" only as padding in the
 * last group, and zero spare bits after the last byte. A reverse table, built at compile time from
 * the alphabet, maps each byte to its 6-bit value.
 */
#include "json/base64.hpp"

#include <array>

namespace zolvantia::json {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One entry per byte value: -1 everywhere except the 64 alphabet characters, which map to their
// position, so 'A' gives 0 and '/' gives 63.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Every three bytes, and a final one or two, become four characters: five bytes reserve (5 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, first byte highest; each 6-bit slice from the top picks one
        // character, so bytes 0, 0, 1 give v = 1 and "AAAB".
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte fills the first 8 of 12 bits of two characters; byte 0xFF gives indices 63
    // and 48, then two "=".
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // A bad length fails before any byte is read; the empty text passes and gives no bytes.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        if (last) {
            // Padding is counted only in the last group, so an "=" in an earlier group meets the
            // table's -1 below.
            pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padded positions still shift in six zero bits, so v always holds 24 bits and the
            // byte extraction below needs no special case.
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const std::int8_t d = kTable[static_cast<unsigned char>(text[i + k])];
            if (d < 0) {
                return std::nullopt;  // also "=" anywhere but the padding
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Canonical form: the bits beyond the last byte are zero.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        // A group with one "=" gives two bytes, with two "=" one byte, otherwise three.
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        if (pad < 1) {
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

}  // namespace zolvantia::json
