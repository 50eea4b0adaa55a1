#pragma once

#include <string>
#include <string_view>

namespace zolvantia::shell {

// `text` as a JavaScript string literal in double quotes, safe to paste into a
// script: quotes, backslashes, control characters and the two line separators
// that end a JavaScript line are escaped; bytes that are not UTF-8 become
// U+FFFD.
std::string js_string_literal(std::string_view text);

}  // namespace zolvantia::shell
