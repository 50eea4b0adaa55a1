#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "tessarine/platform.hpp"

namespace re2 {
class RE2;
}

namespace tessarine {

// An operating-system version pattern: compiled once when its document is
// read, searched (unanchored) when rules are judged, and written back with
// exactly the text it was read from.
class VersionPattern {
  public:
    // The compile error is the engine's own description of the fault.
    static std::expected<VersionPattern, std::string> compile(std::string_view source);

    const std::string& source() const { return source_; }
    // True when the pattern matches anywhere in `text`.
    bool search(std::string_view text) const;

    // Patterns are equal when they were read from the same text.
    friend bool operator==(const VersionPattern& a, const VersionPattern& b) {
        return a.source_ == b.source_;
    }

  private:
    VersionPattern(std::string source, std::shared_ptr<const re2::RE2> compiled);

    std::string source_;
    // Shared: a compiled pattern is immutable and safe to search from many threads.
    std::shared_ptr<const re2::RE2> compiled_;
};

enum class RuleAction { Allow, Disallow };

struct RuleOs {
    std::optional<std::string> name;
    std::optional<std::string> arch;
    std::optional<VersionPattern> version;

    friend bool operator==(const RuleOs&, const RuleOs&) = default;
};

// Feature name to the value it must have; no order.
using RuleFeatures = std::unordered_map<std::string, bool>;

struct Rule {
    RuleAction action = RuleAction::Allow;
    RuleOs os;
    RuleFeatures features;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// The features an install announces, tested by exact name.
using FeatureSet = std::unordered_set<std::string>;

// Judges a rule list: the last matching rule decides, and an empty list or a
// list in which no rule matches does not apply. Never fails.
bool rule_applies(const std::vector<Rule>& rules, const FeatureSet& features,
                  const Platform& platform = current_platform());

// Whether one rule's conditions all hold.
bool rule_matches(const Rule& rule, const FeatureSet& features, const Platform& platform);

// A `rules` value: null gives none, an array its rules in document order (an
// empty array an empty list). A fault in any rule fails the read with its
// own text at its own path.
std::optional<std::vector<Rule>> read_rules(zolvantia::json::Reader& reader);
// Compact: every rule with all three keys, `os` with all three of its own.
void write_rules(zolvantia::json::Writer& writer, const std::vector<Rule>& rules);

// Record tables and enumeration texts, found by the JSON layer's codecs.
std::span<const std::string_view> json_enum_names(zolvantia::json::tag<RuleAction>);
const zolvantia::json::Record<RuleOs>& json_record(zolvantia::json::tag<RuleOs>);
const zolvantia::json::Record<Rule>& json_record(zolvantia::json::tag<Rule>);

}  // namespace tessarine
