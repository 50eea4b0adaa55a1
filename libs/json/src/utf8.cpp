#include "json/utf8.hpp"

#include <cstddef>

namespace zolvantia::json {
namespace {

// Reads the sequence that starts at `at`: its code point and its length, or
// a length of 0 when the bytes there are not a well-formed sequence.
struct Step {
    char32_t code = 0;
    std::size_t length = 0;
};

Step step(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The accepted range of the second byte; it shuts out overlong forms,
    // surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        if (lead == 0xe0) {
            low = 0xa0;
        } else if (lead == 0xed) {
            high = 0x9f;
        }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xf0) {
            low = 0x90;
        } else if (lead == 0xf4) {
            high = 0x8f;
        }
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xbf;
        if (next < min || next > max) {
            return {};
        }
        code = (code << 6) | (next & 0x3f);
    }
    return {code, length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Step next = step(text, i);
        if (next.length == 0) {
            return false;
        }
        i += next.length;
    }
    return true;
}

std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const Step next = step(text, i);
        if (next.length == 0) {
            return std::nullopt;
        }
        out.push_back(next.code);
        i += next.length;
    }
    return out;
}

bool Utf8Stream::feed(std::string_view piece) {
    if (failed_) {
        return false;
    }
    // A character cut by the previous piece is completed byte by byte first.
    while (carried_ > 0 && !piece.empty()) {
        carry_[carried_++] = piece.front();
        piece.remove_prefix(1);
        if (step(std::string_view(carry_, carried_), 0).length == carried_) {
            carried_ = 0;
        } else if (carried_ == sizeof carry_) {
            failed_ = true;
            return false;
        }
    }
    std::size_t i = 0;
    while (i < piece.size()) {
        const Step next = step(piece, i);
        if (next.length > 0) {
            i += next.length;
            continue;
        }
        // Fewer bytes than the longest character may be one cut by the end of the
        // piece; the next piece, or complete(), decides.
        const std::size_t left = piece.size() - i;
        if (left >= sizeof carry_) {
            failed_ = true;
            return false;
        }
        piece.copy(carry_, left, i);
        carried_ = left;
        break;
    }
    return true;
}

}  // namespace zolvantia::json
