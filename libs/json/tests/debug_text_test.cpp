#include "json/debug_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
