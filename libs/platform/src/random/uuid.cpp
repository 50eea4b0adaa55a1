/*
 * Makes and checks the text form of a version 4 UUID. uuid_v4 draws 16 random bytes, and
 * format_uuid_v4 stamps the version and variant bits and writes the bytes as lowercase hex.
 * is_uuid_v4_text accepts only that exact lowercase form.
 */
#include "platform/uuid.hpp"

#include "platform/random.hpp"

namespace zolvantia::platform {

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

bool is_uuid_v4_text(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Character 14 is the high digit of byte 6, always 4. Character 19 is the high digit of byte
    // 8; its top bits are 10, so it can only be 8, 9, a or b.
    return text[14] == '4' &&
           (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

Result<std::string> uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    auto filled = random_bytes(bytes);
    if (!filled) {
        return std::unexpected(filled.error());
    }
    return format_uuid_v4(bytes);
}

}  // namespace zolvantia::platform
