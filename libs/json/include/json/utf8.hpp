#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zolvantia::json {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view text);

// The code points of a UTF-8 text, or nullopt when it is not well-formed
// (by the same rules as is_valid_utf8).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

}  // namespace zolvantia::json
