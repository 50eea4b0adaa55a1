/*
 * Implements the small text helpers of the account code: unpadded base64url, the 43-character
 * token check, query splitting into decoded form fields, reader error details that never quote a
 * value, and system random bytes. The helpers keep no state; only the URL alphabet is shared
 * between encoding and the token check.
 */
#include "account/account_text.hpp"

#include <fmt/format.h>

#include "json/hex.hpp"
#include "platform/random.hpp"

namespace zolvantia::core::account_text {
namespace {

constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// "+" becomes a space, and "%" is decoded only when two hex digits follow; otherwise it is copied
// as it stands. Example: "a%2Bb+c" gives "a+b c", while "%4G" and a final "%" stay unchanged.
std::string decode_form_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && json::hex_digit_value(text[i + 1]) >= 0 &&
                   json::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(json::hex_digit_value(text[i + 1]) * 16 +
                                     json::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters per three bytes, rounded up. Example: 32 bytes reserve (128 + 2) / 3 = 43,
    // the length is_token43 expects.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Each full group of 3 bytes forms a 24-bit value, cut into four 6-bit alphabet indexes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kUrlAlphabet[v >> 18];
        out += kUrlAlphabet[(v >> 12) & 63];
        out += kUrlAlphabet[(v >> 6) & 63];
        out += kUrlAlphabet[v & 63];
    }
    // Unpadded tail: 1 leftover byte writes 2 characters, 2 leftover bytes write 3. Example: 32
    // bytes are 10 groups plus 2, so 40 + 3 = 43 characters.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kUrlAlphabet[v >> 18];
        out += kUrlAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kUrlAlphabet[v >> 18];
        out += kUrlAlphabet[(v >> 12) & 63];
        out += kUrlAlphabet[(v >> 6) & 63];
    }
    return out;
}

bool is_token43(std::string_view text) {
    if (text.size() != 43) {
        return false;
    }
    for (const char c : text) {
        // Only alphabet characters pass, so a padded value containing "=" fails.
        if (kUrlAlphabet.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Example: "a=1&&b=x+y%21&c" gives ("a","1"), ("b","x y!") and ("c",""). The empty piece between
// "&&" is skipped, names are decoded too, and repeated names are kept in order.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            fields.emplace_back(decode_form_text(piece.substr(0, eq)),
                                eq == std::string_view::npos
                                    ? std::string()
                                    : decode_form_text(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return fields;
}

std::string safe_detail(std::string_view record, const json::DocumentError& error) {
    const std::string where = error.path_text();
    std::string detail =
        fmt::format("{} {}at line {} column {}", record, where.empty() ? "" : where + " ",
                    error.line(), error.column());
    // The message is appended only when it holds neither a double quote nor a backtick, so a
    // quoted value from the reply cannot pass through.
    if (error.message().find('"') == std::string::npos &&
        error.message().find('`') == std::string::npos) {
        detail += ": " + error.message();
    }
    return detail;
}

// The buffer holds exactly `count` bytes. A platform failure becomes an input-output error with
// its OS code.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (auto filled = platform::random_bytes(bytes); !filled) {
        return std::unexpected(CoreError::io_os(filled.error().code()));
    }
    return bytes;
}

}  // namespace zolvantia::core::account_text
