#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarine/platform.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// One text or a list of texts; a one-element list stays a list so that it is
// written back in its own shape.
struct SingleOrVec {
    std::variant<std::string, std::vector<std::string>> value;

    friend bool operator==(const SingleOrVec&, const SingleOrVec&) = default;
};

struct VersionConditionalArgument {
    SingleOrVec value;
    // None: the argument always applies; an empty list: it never does.
    std::optional<std::vector<Rule>> rules;

    friend bool operator==(const VersionConditionalArgument&,
                           const VersionConditionalArgument&) = default;
};

// A plain text, or an argument guarded by rules.
using VersionArgument = std::variant<std::string, VersionConditionalArgument>;

struct VersionArguments {
    std::vector<VersionArgument> game;
    std::vector<VersionArgument> jvm;

    friend bool operator==(const VersionArguments&, const VersionArguments&) = default;
};

// Appends the texts of `arguments` to `out` in order, dropping the
// conditional ones whose rules do not apply. Never fails.
void expand_arguments(std::vector<std::string>& out, const std::vector<VersionArgument>& arguments,
                      const FeatureSet& features, const Platform& platform = current_platform());

}  // namespace tessarine
