#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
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

// The `arguments` value: an object (or an array) with the lists `game` and
// `jvm`. Each element is taken whole first and read as a text or a
// conditional argument; a fault anywhere inside an element is reported only as
// "data did not match any variant of untagged enum VersionArgument" at the
// element's path.
VersionArguments read_version_arguments(zolvantia::json::Reader& reader);
// Compact; an empty list is left out, so two empty lists give {}.
void write_version_arguments(zolvantia::json::Writer& writer, const VersionArguments& arguments);

const zolvantia::json::Record<VersionConditionalArgument>& json_record(
    zolvantia::json::tag<VersionConditionalArgument>);
const zolvantia::json::Record<VersionArguments>& json_record(
    zolvantia::json::tag<VersionArguments>);

// Appends the texts of `arguments` to `out` in order, dropping the
// conditional ones whose rules do not apply. Never fails.
void expand_arguments(std::vector<std::string>& out, const std::vector<VersionArgument>& arguments,
                      const FeatureSet& features, const Platform& platform = current_platform());

}  // namespace tessarine

namespace zolvantia::json {

// The two choices without a tag: read from the value taken whole, trying a
// text first.
template <>
struct Codec<tessarine::SingleOrVec> {
    static tessarine::SingleOrVec read(Reader& reader);
    static void write(Writer& writer, const tessarine::SingleOrVec& value);
};

template <>
struct Codec<tessarine::VersionArgument> {
    static tessarine::VersionArgument read(Reader& reader);
    static void write(Writer& writer, const tessarine::VersionArgument& argument);
};

}  // namespace zolvantia::json
