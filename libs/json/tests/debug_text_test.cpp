#include "json/debug_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "unicode_data.hpp"

namespace zolvantia::json {
namespace {

TEST(DebugText, QuotesTextsWithTheirEscapes) {
    const struct {
        std::string text;
        std::string debug;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(check file: C:\games\x.jar)", R"("check file: C:\\games\\x.jar")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"it's", R"("it's")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        // Cyrillic stands as it is; a combining mark after it does not.
        {"/home/Пользователь", R"("/home/Пользователь")"},
        {"\xd0\xb8\xcc\x86", "\"\xd0\xb8\\u{306}\""},
        // Separators and format characters that a reader cannot see.
        {"a\xe2\x80\xa8"
         "b\xef\xbb\xbf",
         R"("a\u{2028}b\u{feff}")"},
        {"\xc2\xa0", R"("\u{a0}")"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        // Bytes that form no character are written by their value.
        {"bad\xff\xc3", R"("bad\u{ff}\u{c3}")"},
        {"\xed\xa0\x80", R"("\u{ed}\u{a0}\u{80}")"},
    };
    for (const auto& [text, debug] : cases) {
        EXPECT_EQ(debug_quote(text), debug) << text;
    }
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string hex_escape(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
    return text;
}

// Every code point, judged against the Unicode Character Database on this machine:
// printable unless a control, format character, surrogate, private use, unassigned,
// a line or paragraph separator, a space other than U+0020, or a combining mark
// (Mn, Mc, Me).
TEST(DebugText, EscapesEveryCodePointTheUnicodeDataMarks) {
    const auto categories = unicode_data::read_general_categories(ZV_UNICODE_DATA);
    long wrong = 0;
    for (char32_t c = 0; c < unicode_data::kCodeSpace; ++c) {
        const char kind = categories[c][0];
        const bool escaped = kind == 'C' || kind == 'M' || (kind == 'Z' && c != U' ');
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        std::string expected;
        switch (c) {
            case U'"':
                expected = R"(\")";
                break;
            case U'\\':
                expected = R"(\\)";
                break;
            case U'\t':
                expected = R"(\t)";
                break;
            case U'\r':
                expected = R"(\r)";
                break;
            case U'\n':
                expected = R"(\n)";
                break;
            case 0:
                expected = R"(\0)";
                break;
            default:
                expected = escaped ? hex_escape(c) : utf8(c);
        }
        const bool printable_ok = debug_printable(c) == !escaped;
        // A surrogate has no UTF-8 form; its bytes are judged one by one elsewhere.
        const bool quote_ok = surrogate || debug_quote(utf8(c)) == "\"" + expected + "\"";
        if (!printable_ok || !quote_ok) {
            if (++wrong <= 20) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " category "
                              << categories[c][0] << categories[c][1] << " printable "
                              << debug_printable(c) << " quoted " << debug_quote(utf8(c));
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(DebugText, MarksUnassignedAndRangesOfTheDatabase) {
    const struct {
        char32_t code;
        bool printable;
    } cases[] = {
        {0x0E48, false},   // Thai tone mark, Mn
        {0x0981, false},   // Bengali candrabindu, Mn
        {0x07EB, false},   // NKo combining tone, Mn
        {0x0903, false},   // Devanagari visarga, Mc
        {0x20DD, false},   // enclosing circle, Me
        {0xE01EF, false},  // the last variation selector, Mn
        {0x0378, false},   // unassigned between Greek letters
        {0x10FFFF, false},
        {0xE000, false},
        {0xF0000, false},
        {0x00A0, false},
        {0x3000, false},
        {0x2028, false},
        {0x2029, false},
        {0x200D, false},
        {0x0E01, true},
        {0x0020, true},
        {0x0416, true},
        {0x1F600, true},
        // First and last of ranges the database writes as two lines.
        {0x4E00, true},
        {0xAC00, true},
        {0xD7A3, true},
        {0x20000, true},
    };
    for (const auto& [code, printable] : cases) {
        EXPECT_EQ(debug_printable(code), printable) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(DebugText, NeverHoldsARawLineBreak) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) {
        all += static_cast<char>(c);
    }
    all += "\xc2\x85\xe2\x80\xa9";
    const std::string debug = debug_quote(all);
    EXPECT_EQ(debug.find('\n'), std::string::npos);
    EXPECT_EQ(debug.find('\r'), std::string::npos);
}

TEST(DebugText, WritesBytesAndCapturedOutput) {
    const std::vector<std::uint8_t> digest = {218, 57, 163, 0, 255};
    EXPECT_EQ(debug_bytes(digest), "[218, 57, 163, 0, 255]");
    EXPECT_EQ(debug_bytes({}), "[]");
    EXPECT_EQ(debug_output("done\n"), R"("done\n")");
    EXPECT_EQ(debug_output("\xff\x01"), "[255, 1]");
    EXPECT_EQ(debug_output(""), R"("")");
}

}  // namespace
}  // namespace zolvantia::json
