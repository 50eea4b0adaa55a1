#pragma once

#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/error.hpp"
#include "url/url.hpp"

#include <string_view>

// How the launcher's records read and write the values the JSON layer does not
// know: addresses are parsed when read and written back in serialized form.
namespace zolvantia::json {

template <>
struct Codec<url::Url> {
    static url::Url read(Reader& r) {
        return read_parsed_string(
            r, "a string", [](std::string_view text) -> std::expected<url::Url, std::string> {
                auto parsed = url::Url::parse(text);
                if (!parsed) {
                    return std::unexpected("invalid value: string \"" + std::string(text) +
                                           "\", expected an absolute URL (" +
                                           std::string(url::to_string(parsed.error())) + ")");
                }
                return std::move(*parsed);
            });
    }
    static void write(Writer& w, const url::Url& v) { w.string(v.href()); }
};

}  // namespace zolvantia::json

namespace zolvantia::core {

// A whole document of type T (only white space after it), with a reader failure
// as the Json kind carrying the reader's text.
template <class T>
Result<T> read_json_record(std::string_view text) {
    auto read = json::read_document<T>(text);
    if (!read) {
        return std::unexpected(CoreError::json(read.error().text()));
    }
    return std::move(*read);
}

}  // namespace zolvantia::core
