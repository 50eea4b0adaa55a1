/*
 * Codec tables for rules. The action is read by its position in a two-name table, so allow and
 * disallow must stay in the enum's order; the OS block's version has its own pattern reader and
 * writer.
 */
#include <array>

#include "tessarine/codec.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

namespace json = zolvantia::json;

std::span<const std::string_view> json_enum_names(json::tag<RuleAction>) {
    static constexpr std::array<std::string_view, 2> kNames = {"allow", "disallow"};
    return kNames;
}

const json::Record<RuleOs>& json_record(json::tag<RuleOs>) {
    static const json::Record<RuleOs> record(
        "RuleOs",
        {
            json::field<&RuleOs::name>("name"),
            json::field<&RuleOs::arch>("arch"),
            json::field<&RuleOs::version, &read_version_pattern, &write_version_pattern>("version"),
        });
    return record;
}

const json::Record<Rule>& json_record(json::tag<Rule>) {
    static const json::Record<Rule> record(
        "Rule", {
                    json::field<&Rule::action>("action"),
                    json::field<&Rule::os>("os", json::Presence::Default),
                    json::field<&Rule::features>("features", json::Presence::Default),
                });
    return record;
}

std::optional<std::vector<Rule>> read_rules(json::Reader& reader) {
    return json::Codec<std::optional<std::vector<Rule>>>::read(reader);
}

void write_rules(json::Writer& writer, const std::vector<Rule>& rules) {
    json::Codec<std::vector<Rule>>::write(writer, rules);
}

}  // namespace tessarine
