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
    if (!is_valid_utf8(path)) {
        throw PathNotUtf8();
    }
    writer.string(path);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (byte >= 0xc2 && byte <= 0xdf) {
            length = 2;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            length = 3;
            if (byte == 0xe0) {
                low = 0xa0;  // overlong
            } else if (byte == 0xed) {
                high = 0x9f;  // surrogates
            }
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            length = 4;
            if (byte == 0xf0) {
                low = 0x90;  // overlong
            } else if (byte == 0xf4) {
                high = 0x8f;  // above U+10FFFF
            }
        } else {
            return false;
        }
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xbf;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace tessarine
