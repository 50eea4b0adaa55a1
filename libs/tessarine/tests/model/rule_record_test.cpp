/*
 * Tests reading and writing rule lists as JSON through read_rules and write_rules. It covers null
 * against an empty list, the object, array and single-key forms that read to the same rule, round
 * trips of OS and feature conditions, and the path and message of each malformed input. read_ok
 * and write wrap the shared helpers so each case is one call, and expect_failure checks the path
 * and message of a failed read_json.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_support.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {
namespace {

using test::expect_failure;
using test::read_json;

// Empty optional when the text is null; an engaged empty vector for [].
std::optional<std::vector<Rule>> read_ok(std::string_view text) {
    return test::read_ok(text, read_rules);
}

// Serializes through write_rules into a string so cases can compare exact output.
std::string write(const std::vector<Rule>& rules) {
    return test::write_json([&](auto& writer) { write_rules(writer, rules); });
}

// A map where the list belongs fails at the root, so the expected path is empty.
TEST(RuleRecords, NullAndEmptyListStayApart) {
    EXPECT_FALSE(read_ok("null").has_value());
    auto empty = read_ok("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(write(*empty), "[]");
    expect_failure(read_json("{}", read_rules), "", "invalid type: map, expected a sequence");
}

// All six inputs read to the same default rule. They are an object with only action, one with
// empty os and features, the array form without os or with three nulls, action as a single-key
// map, and an object whose unknown keys, at top level and inside os, are skipped.
TEST(RuleRecords, DefaultsAndEquivalentForms) {
    auto rules = read_ok(R"([
        {"action": "allow"},
        {"action": "allow", "os": {}, "features": {}},
        ["allow"],
        ["allow", [null, null, null]],
        {"action": {"allow": null}},
        {"comment": {"nested": [1, {"a": null}]}, "action": "allow", "os": {"note": "x"}}
    ])");
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 6u);
    for (const Rule& rule : *rules) {
        EXPECT_EQ(rule.action, RuleAction::Allow);
        EXPECT_FALSE(rule.os.name);
        EXPECT_FALSE(rule.os.arch);
        EXPECT_FALSE(rule.os.version);
        EXPECT_TRUE(rule.features.empty());
        // Comparing each rule to the first also exercises equality on Rule.
        EXPECT_EQ(rule, rules->front());
    }
    // Writing emits every field, nulls included for unset OS conditions, even when the rule read
    // had none of them.
    EXPECT_EQ(
        write({rules->front()}),
        R"([{"action":"allow","os":{"name":null,"arch":null,"version":null},"features":{}}])");
}

// Fields come in any order, and a repeated key within features is accepted with the later value
// winning, so is_demo_user ends false with two entries. In the array form os is itself [name,
// arch, version] and the third element is the feature map.
TEST(RuleRecords, ReadsConditionsAndWritesThemBack) {
    auto rules = read_ok(R"([
        {"features": {"is_demo_user": true, "has_custom_resolution": false, "is_demo_user": false},
         "os": {"version": "^10\\.(0|1)\\b", "arch": "x86", "name": "windows"},
         "action": "disallow"},
        ["allow", ["osx", null, ""], {"f": true}]
    ])");
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 2u);
    const Rule& first = (*rules)[0];
    EXPECT_EQ(first.action, RuleAction::Disallow);
    EXPECT_EQ(first.os.name, "windows");
    EXPECT_EQ(first.os.arch, "x86");
    ASSERT_TRUE(first.os.version);
    EXPECT_EQ(first.os.version->source(), "^10\\.(0|1)\\b");
    EXPECT_TRUE(first.os.version->search("10.0.22631"));
    EXPECT_EQ(first.features.size(), 2u);
    EXPECT_EQ(first.features.at("is_demo_user"), false);
    EXPECT_EQ(first.features.at("has_custom_resolution"), false);
    const Rule& second = (*rules)[1];
    ASSERT_TRUE(second.os.version);
    // An empty version string stays a pattern, not an absent one, and matches any text, the empty
    // text included.
    EXPECT_EQ(second.os.version->source(), "");
    EXPECT_TRUE(second.os.version->search("anything"));
    EXPECT_TRUE(second.os.version->search(""));

    // The pattern goes back byte for byte; the feature map in some order.
    const std::string written = write(*rules);
    const std::string a =
        R"([{"action":"disallow","os":{"name":"windows","arch":"x86","version":"^10\\.(0|1)\\b"},"features":{)";
    const std::string tail =
        R"(}},{"action":"allow","os":{"name":"osx","arch":null,"version":""},"features":{"f":true}}])";
    EXPECT_TRUE(written == a + R"("is_demo_user":false,"has_custom_resolution":false)" + tail ||
                written == a + R"("has_custom_resolution":false,"is_demo_user":false)" + tail)
        << written;
    // Reading the written text must give rules equal to the originals, pattern sources included.
    EXPECT_EQ(read_ok(written), rules);
}

// Each case lists where in the document reading stopped and the message there. Action names are
// case-sensitive, and a repeated field in a rule or its os fails, unlike a repeated feature key.
// os needs an object or exactly three elements, a rule array may have one to three, and the first
// bad element stops the read, as "[1].action" shows.
TEST(RuleRecords, FailuresKeepTheirOwnTextAndPath) {
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {R"([{}])", "[0]", "missing field `action`"},
        {R"([{"os": {"name": "windows"}, "features": {}}])", "[0]", "missing field `action`"},
        {R"([{"action": "Allow"}])", "[0].action",
         "unknown variant `Allow`, expected `allow` or `disallow`"},
        {R"([{"action": "ALLOW"}])", "[0].action",
         "unknown variant `ALLOW`, expected `allow` or `disallow`"},
        {R"([{"action": "allow", "action": "allow"}])", "[0]", "duplicate field `action`"},
        {R"([{"action": "allow", "os": {}, "os": {}}])", "[0]", "duplicate field `os`"},
        {R"([{"action": "allow", "features": {}, "features": {}}])", "[0]",
         "duplicate field `features`"},
        {R"([{"action": "allow", "os": {"name": "a", "name": "a"}}])", "[0].os",
         "duplicate field `name`"},
        {R"([{"action": "allow", "os": null}])", "[0].os",
         "invalid type: null, expected struct RuleOs"},
        {R"([{"action": "allow", "os": "windows"}])", "[0].os",
         "invalid type: string \"windows\", expected struct RuleOs"},
        {R"([{"action": "allow", "os": [null, null]}])", "[0].os",
         "invalid length 2, expected struct RuleOs with 3 elements"},
        {R"([{"action": "allow", "os": []}])", "[0].os",
         "invalid length 0, expected struct RuleOs with 3 elements"},
        {R"([{"action": "allow", "os": {"name": 1}}])", "[0].os.name",
         "invalid type: integer `1`, expected a string"},
        {R"([{"action": "allow", "os": {"version": 10}}])", "[0].os.version",
         "invalid type: integer `10`, expected a string regex"},
        {R"([{"action": "allow", "os": {"version": "(abc"}}])", "[0].os.version",
         "missing ): (abc"},
        {R"([{"action": "allow", "os": {"version": "a{2,1}"}}])", "[0].os.version",
         "invalid repetition size: {2,1}"},
        {R"([{"action": "allow", "features": null}])", "[0].features",
         "invalid type: null, expected a map"},
        {R"([{"action": "allow", "features": []}])", "[0].features",
         "invalid type: sequence, expected a map"},
        {R"([{"action": "allow", "features": {"f": null}}])", "[0].features.f",
         "invalid type: null, expected a boolean"},
        {R"([{"action": "allow", "features": {"f": 1}}])", "[0].features.f",
         "invalid type: integer `1`, expected a boolean"},
        {R"([{"action": "allow", "features": {"f": "true"}}])", "[0].features.f",
         "invalid type: string \"true\", expected a boolean"},
        {R"([[]])", "[0]", "invalid length 0, expected struct Rule with 3 elements"},
        {R"([["allow", {}, {}, null]])", "[0]", "trailing characters"},
        {R"([5])", "[0]", "invalid type: integer `5`, expected struct Rule"},
        {R"([null])", "[0]", "invalid type: null, expected struct Rule"},
        {R"([{"action": "allow"}, {"action": "deny"}])", "[1].action",
         "unknown variant `deny`, expected `allow` or `disallow`"},
    };
    // Each failure is traced by its input text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read_json(c.text, read_rules), c.path, c.message);
    }
}

}  // namespace
}  // namespace tessarine
