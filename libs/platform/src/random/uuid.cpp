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
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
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
