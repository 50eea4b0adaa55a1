/*
 * Tests how rules are judged against a platform. It covers rule_applies over rules on OS name,
 * arch, version and features, the platform record for this build, compiling version patterns, and
 * expand_arguments, which appends the arguments whose rules hold. test_platform and rule build
 * inputs from current_platform and from optional fields, so each case states only the conditions
 * it needs. The main cases sit in a table whose rows label themselves on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarine/arguments.hpp"
#include "tessarine/platform.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {
namespace {

// Copies the build's platform and replaces only its version text; passing nullopt gives a platform
// whose version is unknown, which the version test relies on.
Platform test_platform(std::optional<std::string> version) {
    Platform platform = current_platform();
    platform.version_text = std::move(version);
    return platform;
}

// Each argument left at nullopt leaves that condition unset, so rule(kAllow) is a rule with no OS
// or feature conditions at all.
Rule rule(RuleAction action, std::optional<std::string> name = std::nullopt,
          std::optional<std::string> arch = std::nullopt,
          std::optional<std::string> version = std::nullopt, RuleFeatures features = {}) {
    Rule r;
    r.action = action;
    r.os.name = std::move(name);
    r.os.arch = std::move(arch);
    if (version) {
        // value() on a failed compile throws std::bad_expected_access, so every pattern given to
        // this helper must compile; compile errors are tested through VersionPattern directly.
        r.os.version = VersionPattern::compile(*version).value();
    }
    r.features = std::move(features);
    return r;
}

constexpr auto kAllow = RuleAction::Allow;
constexpr auto kDisallow = RuleAction::Disallow;

// Pins the values of a Linux x86_64 build, so this test passes only there; the last check expects
// current_platform to hand back the same object on every call.
TEST(Platform, DescribesThisLinuxBuild) {
    const Platform& platform = current_platform();
    EXPECT_EQ(platform.os_name, "linux");
    EXPECT_EQ(platform.arch, "x86_64");
    EXPECT_EQ(platform.natives_classifier, "natives-linux");
    EXPECT_EQ(platform.jvm_platform, "linux");
    EXPECT_EQ(platform.java_executable, "bin/java");
    EXPECT_EQ(platform.classpath_separator, ':');
    EXPECT_EQ(platform.null_device, "/dev/null");
    // version_text is optional in the record, but on this build it must be present and not empty.
    ASSERT_TRUE(platform.version_text.has_value());
    EXPECT_FALSE(platform.version_text->empty());
    EXPECT_EQ(&platform, &current_platform());
}

// The table expects the action of the last rule whose conditions all hold, and false when none
// holds, the empty list included. For example allow then disallow-for-linux gives false here,
// while allow then disallow-for-windows keeps the allow and gives true.
TEST(RuleApplies, LastMatchingRuleDecides) {
    // The version rows match against this text: "amd64" is found inside it without anchors,
    // "^6\\." matches its start and "^10\\." does not.
    const Platform platform = test_platform("6.1.0-18-amd64");
    const FeatureSet none;
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        bool applies;
    };
    const Case cases[] = {
        {"empty list", {}, false},
        {"bare allow", {rule(kAllow)}, true},
        {"bare disallow", {rule(kDisallow)}, false},
        {"allow then disallow for this os", {rule(kAllow), rule(kDisallow, "linux")}, false},
        {"disallow for this os then allow", {rule(kDisallow, "linux"), rule(kAllow)}, true},
        {"allow for this os", {rule(kAllow, "linux")}, true},
        // The vendor's Windows rules do not hold here; only the table's name does.
        {"allow for windows", {rule(kAllow, "windows")}, false},
        {"allow then disallow for windows", {rule(kAllow), rule(kDisallow, "windows")}, true},
        {"os name is case-sensitive", {rule(kAllow, "Linux")}, false},
        {"allow for this arch", {rule(kAllow, std::nullopt, "x86_64")}, true},
        {"allow for 32-bit", {rule(kAllow, std::nullopt, "x86")}, false},
        {"name and arch both hold", {rule(kAllow, "linux", "x86_64")}, true},
        {"name holds, arch does not", {rule(kAllow, "linux", "arm64")}, false},
        {"version searched anywhere", {rule(kAllow, std::nullopt, std::nullopt, "amd64")}, true},
        {"anchored version", {rule(kAllow, std::nullopt, std::nullopt, "^6\\.")}, true},
        {"anchored version misses", {rule(kAllow, std::nullopt, std::nullopt, "^10\\.")}, false},
        {"empty version pattern", {rule(kAllow, std::nullopt, std::nullopt, "")}, true},
        {"no rule matches", {rule(kAllow, "osx"), rule(kDisallow, "windows")}, false},
    };
    // SCOPED_TRACE adds the row's label to any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rule_applies(c.rules, none, platform), c.applies);
    }
}

// A rule with a version pattern, even the empty one that matches any text, does not hold without a
// version text, so the ".*" disallow is skipped and the earlier allow decides; rules without a
// version condition still hold.
TEST(RuleApplies, VersionRuleNeverMatchesWithoutAVersionText) {
    const Platform unknown = test_platform(std::nullopt);
    EXPECT_FALSE(rule_applies({rule(kAllow, std::nullopt, std::nullopt, "")}, {}, unknown));
    EXPECT_TRUE(rule_applies({rule(kAllow), rule(kDisallow, std::nullopt, std::nullopt, ".*")}, {},
                             unknown));
    EXPECT_TRUE(rule_applies({rule(kAllow, "linux")}, {}, unknown));
}

// A feature condition holds only when the feature's presence in the set equals its boolean: false
// needs it absent, true needs it present, and several features must all hold. Of the three sets
// tried with both, only {has_custom_resolution} passes.
TEST(RuleApplies, FeaturesMustHaveTheirValues) {
    const Platform& platform = current_platform();
    const auto demo_false =
        rule(kAllow, std::nullopt, std::nullopt, std::nullopt, {{"is_demo_user", false}});
    const auto both = rule(kAllow, std::nullopt, std::nullopt, std::nullopt,
                           {{"has_custom_resolution", true}, {"is_demo_user", false}});
    EXPECT_TRUE(rule_applies({demo_false}, {}, platform));
    EXPECT_FALSE(rule_applies({demo_false}, {"is_demo_user"}, platform));
    EXPECT_FALSE(rule_applies({both}, {}, platform));
    EXPECT_TRUE(rule_applies({both}, {"has_custom_resolution"}, platform));
    EXPECT_FALSE(rule_applies({both}, {"has_custom_resolution", "is_demo_user"}, platform));
    // Exact names only.
    EXPECT_FALSE(rule_applies(
        {rule(kAllow, std::nullopt, std::nullopt, std::nullopt, {{"is_demo_user", true}})},
        {"IS_DEMO_USER"}, platform));
}

// The compiled pattern keeps its source text. The anchors here demand the whole string, so the
// trailing x fails. A pattern that does not compile gives its message as the expected's error.
TEST(VersionPattern, KeepsItsTextAndReportsCompileErrors) {
    auto pattern = VersionPattern::compile("^10\\.0\\.(2\\d+)$");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->source(), "^10\\.0\\.(2\\d+)$");
    EXPECT_TRUE(pattern->search("10.0.22631"));
    EXPECT_FALSE(pattern->search("10.0.19045x"));

    auto bad = VersionPattern::compile("(abc");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "missing ): (abc");
}

// Plain strings are always appended and conditional entries only when their rules hold, in
// document order. "always" leaves its rules member as {}, "never" gets an explicit empty rule
// vector, and the test expects the first kept and the second dropped. An entry whose rules hold
// but whose value list is empty adds nothing.
TEST(ExpandArguments, AppliesRulesAndKeepsOrder) {
    const Platform platform = test_platform("6.1.0");
    std::vector<VersionArgument> arguments;
    arguments.emplace_back(std::string("--first"));
    arguments.emplace_back(VersionConditionalArgument{SingleOrVec{std::string("always")}, {}});
    arguments.emplace_back(VersionConditionalArgument{
        SingleOrVec{std::vector<std::string>{"--width", "${resolution_width}"}},
        std::vector<Rule>{rule(kAllow, std::nullopt, std::nullopt, std::nullopt,
                               {{"has_custom_resolution", true}})}});
    arguments.emplace_back(
        VersionConditionalArgument{SingleOrVec{std::string("never")}, std::vector<Rule>{}});
    arguments.emplace_back(
        VersionConditionalArgument{SingleOrVec{std::vector<std::string>{"-XstartOnFirstThread"}},
                                   std::vector<Rule>{rule(kAllow, "osx")}});
    arguments.emplace_back(VersionConditionalArgument{SingleOrVec{std::vector<std::string>{}},
                                                      std::vector<Rule>{rule(kAllow)}});
    arguments.emplace_back(std::string("--last"));

    // out starts with an element to show that expansion appends to what is there.
    std::vector<std::string> out{"existing"};
    expand_arguments(out, arguments, {}, platform);
    EXPECT_EQ(out, (std::vector<std::string>{"existing", "--first", "always", "--last"}));

    out.clear();
    // With the feature set, the width pair lands between "always" and "--last", its placeholder
    // left as written.
    expand_arguments(out, arguments, {"has_custom_resolution"}, platform);
    EXPECT_EQ(out, (std::vector<std::string>{"--first", "always", "--width", "${resolution_width}",
                                             "--last"}));
}

}  // namespace
}  // namespace tessarine
