#pragma once

// The one writer of debug texts: how texts, paths and byte lists appear inside the
// structural debug forms of errors (the JSON reader's type errors, the download
// results, the install errors, the launcher's own errors). A debug text never holds a
// raw line break, so a diagnostic line that carries one stays one line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zolvantia::json {

// A double quote, the text with escapes, a double quote. A backslash and a double
// quote get a backslash before them; tab, carriage return, line feed and NUL become
// \t, \r, \n and \0; every other character that is not printable, and every combining
// mark, becomes \u{hex} (lower case, no leading zeros); so does each byte that does not
// form a character, with the byte's value. Everything else, Cyrillic included, stands
// as it is.
std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

// Whether a code point is written as it is inside a debug text.
bool debug_printable(char32_t c);

// "[1, 2, 3]": each byte in decimal; "[]" for none.
std::string debug_bytes(std::span<const std::uint8_t> bytes);

// A captured stream: as a quoted text when its bytes are valid UTF-8, else as the list
// of its byte values.
std::string debug_output(std::string_view bytes);

}  // namespace zolvantia::json
