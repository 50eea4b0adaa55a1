#include "json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolvantia::json {
namespace {

const struct {
    std::string text;
    std::vector<char32_t> codes;
} kWellFormed[] = {
    {"", {}},
    {std::string("a\0b", 3), {U'a', 0, U'b'}},
    {"\x7f", {0x7f}},
    {"\xc2\x80", {0x80}},
    {"\xdf\xbf", {0x7ff}},
    {"\xe0\xa0\x80", {0x800}},
    {"\xed\x9f\xbf", {0xd7ff}},
    {"\xee\x80\x80", {0xe000}},
    {"\xef\xbf\xbf", {0xffff}},
    {"\xf0\x90\x80\x80", {0x10000}},
    {"\xf4\x8f\xbf\xbf", {0x10ffff}},
    {"\xd0\x9f\xd1\x80\xd0\xb8", {0x41f, 0x440, 0x438}},
    {"\xe2\x82\xac \xf0\x9f\x98\x80", {0x20ac, U' ', 0x1f600}},
};

const std::string kRefused[] = {
    "\x80",              // continuation byte alone
    "\xbf",              // continuation byte alone
    "\xc0\x80",          // overlong NUL
    "\xc1\xbf",          // overlong two-byte
    "\xe0\x80\x80",      // overlong three-byte
    "\xe0\x9f\xbf",      // overlong three-byte, top
    "\xed\xa0\x80",      // first surrogate
    "\xed\xbf\xbf",      // last surrogate
    "\xf0\x80\x80\x80",  // overlong four-byte
    "\xf0\x8f\xbf\xbf",  // overlong four-byte, top
    "\xf4\x90\x80\x80",  // past U+10FFFF
    "\xf5\x80\x80\x80",  // lead byte past U+10FFFF
    "\xff",              // never a lead byte
    "\xc3",              // cut off
    "\xe2\x82",          // cut off
    "\xf0\x9f\x98",      // cut off
    "\xc3\x41",          // continuation missing
    "\xe2\x28\xa1",      // second byte no continuation
    "\xe2\x82\x28",      // third byte no continuation
    "ok\xc3",            // good text, then a cut-off sequence
};

TEST(Utf8, DecodesEachWellFormedLengthAtItsBounds) {
    for (const auto& [text, codes] : kWellFormed) {
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        const auto decoded = decode_utf8(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, codes) << text;
    }
}

TEST(Utf8, RefusesMalformedSequences) {
    for (const auto& text : kRefused) {
        EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
        EXPECT_FALSE(decode_utf8(text)) << testing::PrintToString(text);
    }
}

// A text judged in pieces, cut at every place (inside characters too) or fed a byte at
// a time, is judged as it is whole.
TEST(Utf8, AStreamCutAnywhereIsJudgedAsTheWholeText) {
    std::vector<std::string> texts;
    for (const auto& c : kWellFormed) {
        texts.push_back(c.text);
    }
    texts.insert(texts.end(), std::begin(kRefused), std::end(kRefused));
    const std::size_t singles = texts.size();
    // Each bad sequence between good characters, and good ones side by side.
    for (std::size_t i = 0; i < singles; ++i) {
        texts.push_back("\xd0\x96" + texts[i] + "\xe2\x82\xac" + texts[(i + 1) % singles]);
    }
    for (const std::string& text : texts) {
        const bool whole = is_valid_utf8(text);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Utf8Stream stream;
            stream.feed(std::string_view(text).substr(0, cut));
            stream.feed(std::string_view(text).substr(cut));
            EXPECT_EQ(stream.complete(), whole) << testing::PrintToString(text) << " cut " << cut;
        }
        Utf8Stream bytes;
        bool fed = true;
        for (char byte : text) {
            fed = bytes.feed(std::string_view(&byte, 1)) && fed;
        }
        EXPECT_EQ(bytes.complete(), whole) << testing::PrintToString(text);
        // A refusal, once given, stands.
        if (!fed) {
            EXPECT_FALSE(whole) << testing::PrintToString(text);
        }
    }
}

}  // namespace
}  // namespace zolvantia::json
