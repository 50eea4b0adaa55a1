#include <gtest/gtest.h>

#include <string>

#include "shell/js_string.hpp"

namespace zolvantia::shell {
namespace {

TEST(JsString, EscapesWhatWouldEndOrBreakTheLiteral) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\path)", R"("C:\\path")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
        // Text stays as it is, quotes of other kinds included.
        {"Нажми «Повторить запуск».", "\"Нажми «Повторить запуск».\""},
        {"</script><!--", R"("</script><!--")"},
        // Broken UTF-8 becomes U+FFFD instead of reaching the script.
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        // An encoded lone surrogate and an overlong NUL are not UTF-8 either.
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"a\xc0\x80", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(js_string_literal(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace zolvantia::shell
