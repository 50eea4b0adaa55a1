/*
 * Converts between 16-byte UUID values and their text forms. parse_uuid_text chooses a form by
 * length alone: 32 bare hex digits, 36 hyphenated, 38 in braces, or 45 with a urn:uuid: prefix. It
 * strips the wrapping and leaves the digit decoding to from_digits. The writers emit lowercase
 * hex, with or without hyphens.
 */
#include "launcher-core/game/uuid_text.hpp"

#include "json/hex.hpp"

namespace zolvantia::core {
namespace {

// Reads pairs of hex digits, high nibble first, into the 16 bytes. The caller must pass at least
// 32 characters. Any character the hex helper rates negative rejects the whole text.
std::optional<UuidBytes> from_digits(std::string_view digits) {
    UuidBytes out{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = json::hex_digit_value(digits[2 * i]);
        const int low = json::hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

// Hyphens must sit exactly at 8, 13, 18 and 23 and nowhere else, which gives the 8-4-4-4-12
// grouping. The 32 other characters are gathered and decoded as bare digits.
std::optional<UuidBytes> from_hyphenated(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place != (text[i] == '-')) {
            return std::nullopt;
        }
        if (!hyphen_place) {
            digits += text[i];
        }
    }
    return from_digits(digits);
}

// Folds ASCII letters only, which is enough for the fixed prefix; every other byte compares as it
// is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string hex(const UuidBytes& uuid, bool hyphens) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Putting a hyphen before bytes 4, 6, 8 and 10 gives 8-4-4-4-12 digit groups, the same
        // places from_hyphenated checks.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            out += '-';
        }
        out += kDigits[uuid[i] >> 4];
        out += kDigits[uuid[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
    switch (text.size()) {
        case 32:
            return from_digits(text);
        case 36:
            return from_hyphenated(text);
        case 38:
            if (text.front() != '{' || text.back() != '}') {
                return std::nullopt;
            }
            return from_hyphenated(text.substr(1, 36));
        case 45:
            // The prefix matches in any case, so URN:UUID: is accepted as well.
            if (!equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) {
                return std::nullopt;
            }
            return from_hyphenated(text.substr(9));
        default:
            return std::nullopt;
    }
}

std::string uuid_hyphenated(const UuidBytes& uuid) {
    return hex(uuid, true);
}

std::string uuid_simple(const UuidBytes& uuid) {
    return hex(uuid, false);
}

}  // namespace zolvantia::core
