// Writes the table of code points that a debug text escapes, from the Unicode
// Character Database's UnicodeData.txt:
//   escape_table UnicodeData.txt OUTPUT
// The table is a sorted list of inclusive ranges, so the library carries a few
// kilobytes instead of a copy of the database.

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "unicode_data.hpp"

namespace {

using zolvantia::json::unicode_data::kCodeSpace;

// Controls, format characters, surrogates, private use, unassigned code points, line
// and paragraph separators, spaces other than the plain one (none of them show as
// what they are), and every combining mark: the database's Combining_Mark, Mn, Mc and
// Me (written raw, a mark would join the character before it, a quote included).
bool escaped(char32_t code, const std::array<char, 2>& category) {
    switch (category[0]) {
        case 'C':
        case 'M':
            return true;
        case 'Z':
            return code != U' ';
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s UnicodeData.txt OUTPUT\n", argv[0]);
        return 2;
    }
    try {
        const auto categories = zolvantia::json::unicode_data::read_general_categories(argv[1]);
        std::vector<std::pair<char32_t, char32_t>> ranges;
        for (char32_t c = 0; c < kCodeSpace; ++c) {
            if (!escaped(c, categories[c])) {
                continue;
            }
            if (!ranges.empty() && ranges.back().second + 1 == c) {
                ranges.back().second = c;
            } else {
                ranges.emplace_back(c, c);
            }
        }
        std::string text =
            "// Generated at build time from UnicodeData.txt by libs/json/gen/escape_table.cpp.\n"
            "#pragma once\n\n"
            "#include <cstdint>\n\n"
            "namespace zolvantia::json::detail {\n\n"
            "struct EscapedRange {\n"
            "    std::uint32_t first;\n"
            "    std::uint32_t last;\n"
            "};\n\n"
            "// Inclusive, sorted, neither overlapping nor touching.\n"
            "inline constexpr EscapedRange kEscapedRanges[] = {\n";
        char item[64];
        for (const auto& [first, last] : ranges) {
            std::snprintf(item, sizeof item, "    {0x%04X, 0x%04X},\n",
                          static_cast<unsigned>(first), static_cast<unsigned>(last));
            text += item;
        }
        text += "};\n\n}  // namespace zolvantia::json::detail\n";
        // Written whole to a temporary name and renamed, so an interrupted build never
        // leaves half a table that looks current.
        const std::string output = argv[2];
        const std::string temporary = output + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + temporary);
            }
        }
        if (std::rename(temporary.c_str(), output.c_str()) != 0) {
            throw std::runtime_error("cannot rename " + temporary + " to " + output);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "escape_table: %s\n", e.what());
        return 1;
    }
    return 0;
}
