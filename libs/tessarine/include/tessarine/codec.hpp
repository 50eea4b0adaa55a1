#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// Value codecs of the game documents, used by the record tables of this
// library (and by the install-profile readers of the installers).

inline constexpr std::string_view kGavExpected =
    "a string gav (group:artifact:version[:classifier][@extension])";
inline constexpr std::string_view kGavRefused =
    "invalid string gav (group:artifact:version[:classifier][@extension])";

// A Maven coordinate from a JSON string; a text that parse_gav refuses fails
// with kGavRefused.
Gav read_gav(zolvantia::json::Reader& reader);
// The coordinate's text.
void write_gav(zolvantia::json::Writer& writer, const Gav& gav);

// An operating-system version pattern from a JSON string, compiled now; a
// pattern that does not compile fails with the engine's description.
VersionPattern read_version_pattern(zolvantia::json::Reader& reader);
// The pattern's source text, byte for byte.
void write_version_pattern(zolvantia::json::Writer& writer, const VersionPattern& pattern);

// A file-system path from a JSON string, kept as written (any text is a
// path here; the installers check it before use).
std::string read_path_string(zolvantia::json::Reader& reader);
// Writes a path as a JSON string. Paths read from a document are always
// valid UTF-8; one set by the program that is not would make a document that
// no reader accepts, so it is refused: throws PathNotUtf8.
void write_path_string(zolvantia::json::Writer& writer, const std::string& path);

struct PathNotUtf8 : std::runtime_error {
    PathNotUtf8() : std::runtime_error("path contains invalid UTF-8 characters") {}
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
using zolvantia::json::is_valid_utf8;

}  // namespace tessarine
