#pragma once

// Reads the general category of every code point from the Unicode Character
// Database's UnicodeData.txt. The build's table generator and the test that checks
// the built table read the file the same way.

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::json::unicode_data {

inline constexpr char32_t kCodeSpace = 0x110000;

// Two letters per code point ("Lu", "Mn", ...); code points the file does not list
// are unassigned ("Cn").
inline std::vector<std::array<char, 2>> read_general_categories(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::array<char, 2>> categories(kCodeSpace, std::array<char, 2>{'C', 'n'});
    auto field = [](std::string_view line, int index) {
        for (int i = 0; i < index; ++i) {
            line.remove_prefix(std::min(line.size(), line.find(';') + 1));
        }
        return line.substr(0, line.find(';'));
    };
    std::string line;
    // A range is written as two lines, "<Name, First>" and "<Name, Last>", that
    // share one category.
    char32_t range_first = 0;
    bool in_range = false;
    std::size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty()) {
            continue;
        }
        const std::string_view code_text = field(line, 0);
        const std::string_view name = field(line, 1);
        const std::string_view category = field(line, 2);
        const char32_t code =
            static_cast<char32_t>(std::stoul(std::string(code_text), nullptr, 16));
        if (category.size() != 2 || code >= kCodeSpace) {
            throw std::runtime_error(path + ":" + std::to_string(line_number) +
                                     ": not a code point with a general category");
        }
        if (name.ends_with(", First>")) {
            range_first = code;
            in_range = true;
            continue;
        }
        const char32_t first = in_range && name.ends_with(", Last>") ? range_first : code;
        in_range = false;
        for (char32_t c = first; c <= code; ++c) {
            categories[c] = {category[0], category[1]};
        }
    }
    return categories;
}

}  // namespace zolvantia::json::unicode_data
