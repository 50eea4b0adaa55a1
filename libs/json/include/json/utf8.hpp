#pragma once

#include <cstddef>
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

// is_valid_utf8 over a text that arrives in pieces, cut anywhere (inside a character
// too), without holding more than the few bytes of a cut character.
class Utf8Stream {
  public:
    // Takes the next piece; false once the text so far is sure not to be well-formed
    // (a bad sequence at the very end may only show in complete()).
    bool feed(std::string_view piece);
    // Whether everything fed so far is well-formed and ends on a character boundary.
    bool complete() const { return !failed_ && carried_ == 0; }

  private:
    char carry_[4] = {};
    std::size_t carried_ = 0;
    bool failed_ = false;
};

}  // namespace zolvantia::json
