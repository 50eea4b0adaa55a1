/*
 * Looks up the media type for a path by its last extension in a fixed table of twelve entries. An
 * unknown extension, or a path with none, gives no type.
 */
#include "mime_type.hpp"

#include <array>
#include <utility>

namespace zolvantia::shell {

std::optional<std::string_view> mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot that comes before the last slash, as in "/v1.2/file", means the path has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    // The extension keeps its dot and is matched case-sensitively. "/a.tar.js" gives ".js", and
    // ".HTML" matches nothing.
    const std::string_view extension = path.substr(dot);
    for (const auto& [suffix, type] : types) {
        if (extension == suffix)
            return type;
    }
    return std::nullopt;
}

}  // namespace zolvantia::shell
