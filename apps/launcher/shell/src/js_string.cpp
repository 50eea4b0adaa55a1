/*
 * Builds a double-quoted JavaScript string literal from arbitrary bytes. The text is split at each
 * NUL, each piece is repaired as UTF-8, and quotes, backslashes, control characters and
 * U+2028/U+2029 are escaped. Every other character is copied as UTF-8.
 */
#include "shell/js_string.hpp"

#include <glib.h>

#include <memory>

namespace zolvantia::shell {

namespace {

void append_escaped(std::string& out, std::string_view segment) {
    // g_utf8_make_valid replaces invalid sequences with U+FFFD and returns a new string, which is
    // freed with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(segment.data(), static_cast<gssize>(segment.size())), &g_free);
    // The view ends at the first NUL of the repaired copy, and that is safe only because
    // js_string_literal passes in pieces that contain no NUL.
    const std::string_view text(valid.get());
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line in older engines.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    std::string out;
    // The reservation is only a lower bound, because each escape adds characters.
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Each NUL is escaped on its own: the UTF-8 repair works on NUL-free text.
    for (std::size_t start = 0;;) {
        const std::size_t nul = text.find('\0', start);
        append_escaped(out, text.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos)
            break;
        out += "\\u0000";
        start = nul + 1;
    }
    out.push_back('"');
    return out;
}

}  // namespace zolvantia::shell
