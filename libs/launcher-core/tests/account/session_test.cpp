// Session records: the account checks and the JSON forms.
#include <gtest/gtest.h>

#include <string>

#include "launcher-core/account/session.hpp"

namespace zolvantia::core {
namespace {

// The baseline record passes check_account_profile: a 32-digit hex id, a five-letter name and two
// non-empty tokens.
Session valid_session() {
    return Session{"access", "client", {"0123456789abcdef0123456789abcdef", "Steve"}};
}

// The cases fix the rules. An id may be 32 hex digits in either case, the hyphenated 8-4-4-4-12
// form, that form in braces, or that form after "urn:uuid:" in any case. A name takes 3 to 16
// characters; hyphens, spaces and non-ASCII letters are refused, while digits and underscore pass.
// An access token takes 1 to 16,384 bytes and a client token 1 to 1,024.
TEST(CheckAccountProfile, AcceptsAndRefusesAsTheRulesSay) {
    struct Case {
        const char* what;
        std::string id;
        std::string name;
        std::string access;
        std::string client;
        bool valid;
    };
    const std::string id = "0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {"32 digits", id, "Steve", "a", "c", true},
        {"32 upper-case digits", "0123456789ABCDEF0123456789ABCDEF", "Steve", "a", "c", true},
        {"hyphenated", "01234567-89ab-cdef-0123-456789abcdef", "Steve", "a", "c", true},
        {"hyphenated upper case", "01234567-89AB-CDEF-0123-456789ABCDEF", "Steve", "a", "c", true},
        {"braced", "{01234567-89ab-cdef-0123-456789abcdef}", "Steve", "a", "c", true},
        {"urn", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef", "Steve", "a", "c", true},
        {"urn in capitals", "URN:UUID:01234567-89ab-cdef-0123-456789abcdef", "Steve", "a", "c",
         true},
        {"hyphen out of place", "0123456-789ab-cdef-0123-456789abcdef", "Steve", "a", "c", false},
        {"36 without hyphens", "0123456789abcdef0123456789abcdef0123", "Steve", "a", "c", false},
        {"31 digits", id.substr(1), "Steve", "a", "c", false},
        {"non-hex digit", "g123456789abcdef0123456789abcdef", "Steve", "a", "c", false},
        {"braces unbalanced", "{01234567-89ab-cdef-0123-456789abcdef)", "Steve", "a", "c", false},
        {"other urn prefix", "urn:uuie:01234567-89ab-cdef-0123-456789abcdef", "Steve", "a", "c",
         false},
        {"hyphenated in urn only", "urn:uuid:0123456789abcdef0123456789abcdef", "Steve", "a", "c",
         false},
        {"empty id", "", "Steve", "a", "c", false},
        {"name of 3", id, "abc", "a", "c", true},
        {"name of 16", id, "abcdefghijklmn_9", "a", "c", true},
        {"name of 2", id, "ab", "a", "c", false},
        {"name of 17", id, "abcdefghijklmnop1", "a", "c", false},
        {"name with a hyphen", id, "ab-cd", "a", "c", false},
        {"name with a space", id, "ab cd", "a", "c", false},
        {"name with a Cyrillic letter", id, "Стив", "a", "c", false},
        {"name with a Latin-1 letter", id, "St\xc3\xa9ve", "a", "c", false},
        {"empty access token", id, "Steve", "", "c", false},
        {"empty client token", id, "Steve", "a", "", false},
        {"access token of 16,384", id, "Steve", std::string(16'384, 'a'), "c", true},
        {"access token of 16,385", id, "Steve", std::string(16'385, 'a'), "c", false},
        {"client token of 1,024", id, "Steve", "a", std::string(1'024, 'c'), true},
        {"client token of 1,025", id, "Steve", "a", std::string(1'025, 'c'), false},
    };
    // Whatever rule fails, the error is the same kBadProfileText, so the tests check the outcome,
    // not the cause.
    for (const auto& c : cases) {
        const Session session{c.access, c.client, {c.id, c.name}};
        const auto result = check_account_profile(session);
        EXPECT_EQ(result.has_value(), c.valid) << c.what;
        if (!result) {
            EXPECT_EQ(result.error(), CoreError::invalid(std::string(kBadProfileText))) << c.what;
        }
    }
}

TEST(SessionJson, WritesCompactlyInDeclaredOrder) {
    // The quote in the access token shows that string escaping is applied when writing.
    const Session session{"a\"b", "c", {"0123456789abcdef0123456789abcdef", "Steve"}};
    // The output has no white space, and the keys come in declared order.
    EXPECT_EQ(write_profile(session.selected_profile),
              R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve"})");
    EXPECT_EQ(write_session(session),
              R"({"accessToken":"a\"b","clientToken":"c","selectedProfile":)"
              R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve"}})");
    // The compact form reads back to an equal session.
    EXPECT_EQ(read_session(write_session(session)), session);
}

TEST(SessionJson, ReadsUnknownKeysWhiteSpaceAndTheArrayForm) {
    const Session expected = valid_session();
    // Key order, unknown keys with nested values, and white space around the object are all
    // ignored.
    EXPECT_EQ(read_session(" \t\r\n{\"user\":{\"x\":[1]},\"accessToken\":\"access\","
                           "\"selectedProfile\":{\"name\":\"Steve\",\"legacy\":false,"
                           "\"id\":\"0123456789abcdef0123456789abcdef\"},"
                           "\"clientToken\":\"client\"}\n"),
              expected);
    // The array form is positional: access token, client token, then [id, name].
    EXPECT_EQ(read_session(R"(["access","client",["0123456789abcdef0123456789abcdef","Steve"]])"),
              expected);
    EXPECT_EQ(read_session(R"({"accessToken":"\u0061ccess","clientToken":"client",)"
                           R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef",)"
                           R"("name":"Steve"}})"),
              expected);
}

TEST(SessionJson, RefusesAnythingButOneSession) {
    const std::string good = write_session(valid_session());
    std::string deep;
    // 200 opening brackets go past the nesting limit tested further down.
    for (int i = 0; i < 200; ++i) {
        deep += "[";
    }
    // The refusals cover: empty text, an empty object, two records, trailing text, a duplicate
    // key, a missing profile, a non-string token, a short array, null, and nesting that is too
    // deep. Each is a Json-kind error, not a profile error.
    const std::string cases[] = {
        "",
        "{}",
        good + " " + good,
        good + "x",
        R"({"accessToken":"a","accessToken":"b","clientToken":"c",)"
        R"("selectedProfile":{"id":"x","name":"y"}})",
        R"({"accessToken":"a","clientToken":"c"})",
        R"({"accessToken":1,"clientToken":"c","selectedProfile":{"id":"x","name":"y"}})",
        R"(["a","c"])",
        "null",
        R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"x","name":"y"},)"
        R"("extra":)" +
            deep + std::string(200, ']') + "}",
    };
    for (const auto& text : cases) {
        const auto result = read_session(text);
        ASSERT_FALSE(result.has_value()) << text.substr(0, 80);
        // Only the first 80 characters go into the failure message, which keeps the 200-bracket
        // case readable.
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Json) << text.substr(0, 80);
    }
}

TEST(SessionJson, SkipsModestNestingInUnknownKeys) {
    // 100 levels inside the unknown key stay under the limit.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(read_session(R"({"extra":)" + nested +
                             R"(,"accessToken":"access","clientToken":"client",)"
                             R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef",)"
                             R"("name":"Steve"}})")
                    .has_value());
}

// The session object is the first level: an unknown key may hold 127 more, and
// only a 129th level is too deep.
TEST(SessionJson, NestingIsRefusedOnlyBeyond128Levels) {
    const std::string rest = R"(,"accessToken":"access","clientToken":"client",)"
                             R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef",)"
                             R"("name":"Steve"}})";
    for (const auto& [inner, accepted] : {std::pair{127, true}, std::pair{128, false}}) {
        // For inner 127 the text is the session object, then 127 '[' and 127 ']' under "extra",
        // then rest. That gives 128 levels, which pass, while inner 128 gives 129, which are
        // refused.
        const std::string text =
            R"({"extra":)" + std::string(inner, '[') + std::string(inner, ']') + rest;
        const auto result = read_session(text);
        EXPECT_EQ(result.has_value(), accepted) << inner;
        if (!accepted) {
            EXPECT_EQ(result.error().kind(), CoreError::Kind::Json);
        }
        // Objects count like arrays.
        std::string objects = R"({"extra":)";
        for (int i = 0; i < inner; ++i) {
            objects += R"({"k":)";
        }
        // Each {"k": opens one object level around the innermost value 0. The inner braces close
        // those levels, and rest closes the profile and the session object.
        objects += "0" + std::string(inner, '}') + rest;
        EXPECT_EQ(read_session(objects).has_value(), accepted) << inner;
    }
}

TEST(SessionJson, ErrorDetailNeverQuotesAValue) {
    // A token in the wrong place would otherwise be copied into the detail, and from
    // there into any diagnostic line.
    const auto result = read_session(
        R"({"accessToken":"tok","clientToken":"c","selectedProfile":"SECRET-TOKEN-1"})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Json);
    // The value found at the wrong key must not appear in the detail, but the key's name must.
    EXPECT_EQ(result.error().debug().find("SECRET-TOKEN-1"), std::string::npos)
        << result.error().debug();
    EXPECT_NE(result.error().debug().find("selectedProfile"), std::string::npos)
        << result.error().debug();
}

// The access token is sent as a header value: one that holds a line break or
// a NUL (JSON escapes make them easy to carry) is no session at all, and the
// error does not repeat it.
TEST(SessionJson, AnAccessTokenThatWouldBreakAHeaderLineIsRefused) {
    const std::string rest = R"(","clientToken":"client",)"
                             R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef",)"
                             R"("name":"Steve"}})";
    // The tokens are JSON escapes inside raw strings, so read_session decodes them into real CR,
    // LF and NUL before the check. The last token is CR LF alone.
    for (const std::string token : {R"(tok\r\nX-Injected: yes)", R"(tok\nX-Injected: yes)",
                                    R"(tok\rX)", R"(tok\u0000X)", R"(\u000d\u000a)"}) {
        const auto result = read_session(R"({"accessToken":")" + token + rest);
        ASSERT_FALSE(result.has_value()) << token;
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Json) << token;
        // The detail must hold nothing that came after the line break.
        EXPECT_EQ(result.error().debug().find("X-Injected"), std::string::npos)
            << result.error().debug();
        // The array form is read by the same rule.
        const auto array =
            read_session(R"([")" + token +
                         R"(","client",)"
                         R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve"}])");
        EXPECT_FALSE(array.has_value()) << token;
    }
    // Other escapes and characters stay the token's own.
    const auto tab = read_session(R"({"accessToken":"tok\tX y\u00e9)" + rest);
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->access_token, "tok\tX y\xc3\xa9");
}

}  // namespace
}  // namespace zolvantia::core
