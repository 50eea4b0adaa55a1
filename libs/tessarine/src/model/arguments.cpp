/*
 * Flattens an argument list into plain strings, in order: a bare string passes through, and a
 * conditional entry adds its single value or its whole list only when its rules allow it for these
 * features and platform.
 */
#include "tessarine/arguments.hpp"

namespace tessarine {

void expand_arguments(std::vector<std::string>& out, const std::vector<VersionArgument>& arguments,
                      const FeatureSet& features, const Platform& platform) {
    for (const VersionArgument& argument : arguments) {
        if (const auto* text = std::get_if<std::string>(&argument)) {
            out.push_back(*text);
            continue;
        }
        const auto& conditional = std::get<VersionConditionalArgument>(argument);
        // An absent rule list always admits the entry, while a present but empty one admits
        // nothing, because rule_applies starts from false.
        if (conditional.rules && !rule_applies(*conditional.rules, features, platform)) {
            continue;
        }
        if (const auto* one = std::get_if<std::string>(&conditional.value.value)) {
            out.push_back(*one);
        } else {
            const auto& list = std::get<std::vector<std::string>>(conditional.value.value);
            out.insert(out.end(), list.begin(), list.end());
        }
    }
}

}  // namespace tessarine
