/*
 * Evaluates platform and feature rules. A rule matches when each condition it sets holds; a rule
 * list is walked in order and the last matching rule decides, and no match means not allowed. OS
 * versions are compared by an unanchored regular-expression search held in VersionPattern.
 */
#include "tessarine/rule.hpp"

#include <re2/re2.h>

namespace tessarine {

VersionPattern::VersionPattern(std::string source, std::shared_ptr<const re2::RE2> compiled)
    : source_(std::move(source)), compiled_(std::move(compiled)) {}

std::expected<VersionPattern, std::string> VersionPattern::compile(std::string_view source) {
    // The engine's defaults (case-sensitive, UTF-8, unanchored, its own size
    // limits); only its habit of logging to stderr is turned off, since the
    // fault travels back as the read's error instead.
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto compiled =
        std::make_shared<const re2::RE2>(re2::StringPiece(source.data(), source.size()), options);
    if (!compiled->ok()) {
        return std::unexpected(compiled->error());
    }
    return VersionPattern(std::string(source), std::move(compiled));
}

bool VersionPattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

bool rule_matches(const Rule& rule, const FeatureSet& features, const Platform& platform) {
    if (rule.os.name && *rule.os.name != platform.os_name) {
        return false;
    }
    if (rule.os.arch && *rule.os.arch != platform.arch) {
        return false;
    }
    if (rule.os.version) {
        // A rule that sets a version never matches a platform that has no version text.
        if (!platform.version_text || !rule.os.version->search(*platform.version_text)) {
            return false;
        }
    }
    for (const auto& [name, wanted] : rule.features) {
        if (features.contains(name) != wanted) {
            return false;
        }
    }
    return true;
}

bool rule_applies(const std::vector<Rule>& rules, const FeatureSet& features,
                  const Platform& platform) {
    // Example: [allow, disallow os=osx] gives false on osx and true on linux; an empty list gives
    // false.
    bool allowed = false;
    for (const Rule& rule : rules) {
        if (rule_matches(rule, features, platform)) {
            allowed = rule.action == RuleAction::Allow;
        }
    }
    return allowed;
}

}  // namespace tessarine
