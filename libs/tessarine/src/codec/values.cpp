/*
 * Reads and writes the string-valued fields of the documents: coordinates, version patterns and
 * library paths. Each read passes the text to a parser that returns the value or a refusal, and
 * each write emits the stored text.
 */
#include <expected>

#include "json/values.hpp"
#include "tessarine/codec.hpp"

namespace tessarine {

namespace json = zolvantia::json;

Gav read_gav(json::Reader& reader) {
    return json::read_parsed_string(
        reader, kGavExpected, [](std::string_view text) -> std::expected<Gav, std::string_view> {
            if (auto gav = parse_gav(text)) {
                return std::move(*gav);
            }
            return std::unexpected(kGavRefused);
        });
}

void write_gav(json::Writer& writer, const Gav& gav) {
    writer.string(gav.text());
}

VersionPattern read_version_pattern(json::Reader& reader) {
    // A compile failure passes on the engine's own error text as the refusal.
    return json::read_parsed_string(reader, "a string regex", &VersionPattern::compile);
}

void write_version_pattern(json::Writer& writer, const VersionPattern& pattern) {
    writer.string(pattern.source());
}

std::string read_path_string(json::Reader& reader) {
    return json::read_parsed_string(
        reader, "path string",
        [](std::string_view text) -> std::expected<std::string, std::string> {
            return std::string(text);
        });
}

void write_path_string(json::Writer& writer, const std::string& path) {
    // Paths are read as any text, but are written only when they are valid UTF-8; otherwise
    // PathNotUtf8 is thrown before anything reaches the writer.
    if (!is_valid_utf8(path)) {
        throw PathNotUtf8();
    }
    writer.string(path);
}

}  // namespace tessarine
