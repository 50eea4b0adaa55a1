/*
 * Tests reading and writing version argument records. read_version_arguments takes an object with
 * game and jvm lists, or a positional array of those two lists. Each element is plain text or a
 * conditional with a value and optional rules, and both the conditional and its rules may also be
 * positional arrays. A fault inside an element collapses into one untagged message at that
 * element's path. Faults in the lists or the outer record keep their own text. Writing puts game
 * before jvm, writes absent rules as null, leaves out empty lists, and reads back equal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_support.hpp"
#include "tessarine/arguments.hpp"

namespace tessarine {
namespace {

using test::expect_failure;
using test::read_json;

// The one message every failing element is reduced to.
const std::string kUntagged = "data did not match any variant of untagged enum VersionArgument";

VersionArguments read_ok(std::string_view text) {
    return test::read_ok(text, read_version_arguments);
}

// std::get throws std::bad_variant_access if the element is plain text, which fails the test.
const VersionConditionalArgument& conditional(const VersionArgument& argument) {
    return std::get<VersionConditionalArgument>(argument);
}

// Unknown keys are skipped. A positional array with fewer than two lists leaves the rest empty.
TEST(ArgumentRecords, ListsDefaultToEmpty) {
    for (std::string text : {R"({})", R"({"other": [1, {"x": null}]})", R"([])", R"([[]])"}) {
        SCOPED_TRACE(text);
        auto arguments = read_ok(text);
        EXPECT_TRUE(arguments.game.empty());
        EXPECT_TRUE(arguments.jvm.empty());
    }
    auto positional = read_ok(R"([["--demo"], ["-Xss1M"]])");
    EXPECT_EQ(positional.game, std::vector<VersionArgument>{std::string("--demo")});
    EXPECT_EQ(positional.jvm, std::vector<VersionArgument>{std::string("-Xss1M")});
}

TEST(ArgumentRecords, PlainAndConditionalArguments) {
    auto arguments = read_ok(R"({
        "game": [
            "--username", "${auth_player_name}",
            {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
            {"value": ["--width", "${resolution_width}"], "rules": null},
            {"value": ["--one"]},
            {"value": "--one"},
            {"value": [], "rules": []},
            ["--positional", null],
            [["a", "b"], [["allow"]]]
        ],
        "jvm": [{"value": "-XstartOnFirstThread",
                 "rules": [{"action": "allow", "os": {"name": "osx", "version": "^10\\."}}]}]
    })");
    ASSERT_EQ(arguments.game.size(), 9u);
    EXPECT_EQ(std::get<std::string>(arguments.game[0]), "--username");
    EXPECT_EQ(std::get<std::string>(arguments.game[1]), "${auth_player_name}");

    const auto& demo = conditional(arguments.game[2]);
    EXPECT_EQ(demo.value.value, (std::variant<std::string, std::vector<std::string>>("--demo")));
    ASSERT_TRUE(demo.rules);
    ASSERT_EQ(demo.rules->size(), 1u);
    EXPECT_EQ(demo.rules->front().features.at("is_demo_user"), true);

    const auto& width = conditional(arguments.game[3]);
    EXPECT_EQ(std::get<std::vector<std::string>>(width.value.value),
              (std::vector<std::string>{"--width", "${resolution_width}"}));
    EXPECT_FALSE(width.rules);

    // A one-element list and a single text stay apart.
    EXPECT_EQ(std::get<std::vector<std::string>>(conditional(arguments.game[4]).value.value),
              std::vector<std::string>{"--one"});
    EXPECT_EQ(std::get<std::string>(conditional(arguments.game[5]).value.value), "--one");
    // The one-element list and the single text compare unequal.
    EXPECT_NE(arguments.game[4], arguments.game[5]);

    // An empty rules list stays present but empty, which is not the same as rules being null or
    // absent.
    const auto& never = conditional(arguments.game[6]);
    EXPECT_TRUE(std::get<std::vector<std::string>>(never.value.value).empty());
    ASSERT_TRUE(never.rules);
    EXPECT_TRUE(never.rules->empty());

    const auto& positional = conditional(arguments.game[7]);
    EXPECT_EQ(std::get<std::string>(positional.value.value), "--positional");
    EXPECT_FALSE(positional.rules);

    // Here the rule itself is positional: ["allow"] reads as an Allow action.
    const auto& nested = conditional(arguments.game[8]);
    EXPECT_EQ(std::get<std::vector<std::string>>(nested.value.value),
              (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(nested.rules);
    EXPECT_EQ(nested.rules->front().action, RuleAction::Allow);

    ASSERT_EQ(arguments.jvm.size(), 1u);
    const auto& mac = conditional(arguments.jvm[0]);
    // The os version is kept as a pattern with its source text. "(abc" is refused in the next test
    // because it does not compile.
    EXPECT_EQ(mac.rules->front().os.version->source(), "^10\\.");
}

// Covered faults include the wrong case in "Allow", a missing action, a null os or feature value,
// a duplicate value key, and positional arrays of length 0, 1 and 3.
TEST(ArgumentRecords, FaultsInsideAnElementBecomeTheUntaggedText) {
    struct Case {
        std::string element;
    };
    const std::string elements[] = {
        R"(5)",
        R"(true)",
        R"(null)",
        R"({})",
        R"({"rules": []})",
        R"({"value": 5})",
        R"({"value": null})",
        R"({"value": ["a", 1]})",
        R"({"value": "a", "value": "b"})",
        R"({"value": "a", "rules": [{"action": "Allow"}]})",
        R"({"value": "a", "rules": [{"os": {}}]})",
        R"({"value": "a", "rules": [{"action": "allow", "os": {"version": "(abc"}}]})",
        R"({"value": "a", "rules": [{"action": "allow", "os": null}]})",
        R"({"value": "a", "rules": [{"action": "allow", "features": {"f": null}}]})",
        R"({"value": "a", "rules": [[]]})",
        R"({"value": "a", "rules": {}})",
        R"(["a"])",
        R"(["a", null, null])",
        R"([])",
    };
    for (const auto& element : elements) {
        SCOPED_TRACE(element);
        // The bad element is spliced in after a valid "ok" in an otherwise valid document, so the
        // failure path is always game[1].
        expect_failure(read_json(R"({"jvm": ["ok"], "game": ["ok", )" + element + "]}",
                                 read_version_arguments),
                       "game[1]", kUntagged);
    }
}

TEST(ArgumentRecords, ListFailuresKeepTheirOwnText) {
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {R"({"game": null})", "game", "invalid type: null, expected a sequence"},
        {R"({"jvm": {}})", "jvm", "invalid type: map, expected a sequence"},
        {R"({"game": [], "game": []})", "", "duplicate field `game`"},
        {R"({"jvm": [], "jvm": []})", "", "duplicate field `jvm`"},
        {R"(null)", "", "invalid type: null, expected struct VersionArguments"},
        {R"("x")", "", "invalid type: string \"x\", expected struct VersionArguments"},
        {R"([[], [], []])", "", "trailing characters"},
        // Malformed JSON inside an element is the reader's own error.
        {R"({"game": [{"value": tru}]})", "game[0]", "expected ident"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read_json(c.text, read_version_arguments), c.path, c.message);
    }
}

TEST(ArgumentRecords, WriteAndReadBack) {
    auto arguments = read_ok(R"({
        "jvm": [{"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"}, "-cp"],
        "game": ["--a", {"value": ["x"]}, {"value": "y", "rules": []}, {"value": []}]
    })");
    const std::string written = test::write_json(
        [&](zolvantia::json::Writer& writer) { write_version_arguments(writer, arguments); });
    // Each rule writes every os field, with null for unset ones, and an empty features object.
    EXPECT_EQ(
        written,
        R"({"game":["--a",{"value":["x"],"rules":null},{"value":"y","rules":[]},{"value":[],"rules":null}],)"
        R"("jvm":[{"value":"-Xss1M","rules":[{"action":"allow","os":{"name":null,"arch":"x86","version":null},"features":{}}]},"-cp"]})");
    EXPECT_EQ(read_ok(written), arguments);

    // Empty lists are left out.
    EXPECT_EQ(test::write_json([&](zolvantia::json::Writer& writer) {
                  write_version_arguments(writer, VersionArguments{});
              }),
              "{}");
    // The written text escapes the quote and newline.
    VersionArguments jvm_only;
    jvm_only.jvm.emplace_back(std::string("-Dx=\"y\"\n"));
    EXPECT_EQ(test::write_json([&](zolvantia::json::Writer& writer) {
                  write_version_arguments(writer, jvm_only);
              }),
              R"({"jvm":["-Dx=\"y\"\n"]})");
}

}  // namespace
}  // namespace tessarine
