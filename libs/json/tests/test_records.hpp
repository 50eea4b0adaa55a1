/*
 * Declares small structs for the JSON tests, each with a json_record or json_enum_names function
 * found by overload on json::tag<T>. Each function returns a function-local static, built on first
 * call and then shared by reference, that maps member pointers to JSON keys. Field options set
 * four things: what a missing key means (Presence), when a value is left out on writing (Omit),
 * whether unknown keys are refused, and whether a member's keys are merged into the parent
 * (flattened). Two untagged readers handle values whose JSON shape varies, giving read_untagged
 * one alternative for a text and one for a list or record.
 */
#pragma once

// Small records shaped like the documents' own, for the tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace testrec {

namespace json = zolvantia::json;

// Neither optional member has an Omit option, so writer_test expects an empty size or sha1 to be
// written as null rather than left out.
struct Download {
    std::string url;
    std::optional<std::uint32_t> size;
    std::optional<json::Sha1> sha1;
    bool operator==(const Download&) const = default;
};
// The static record is constructed once, on the first call, and every later call returns the same
// object.
inline const json::Record<Download>& json_record(json::tag<Download>) {
    static const json::Record<Download> record{"Download",
                                               {
                                                   json::field<&Download::url>("url"),
                                                   json::field<&Download::size>("size"),
                                                   json::field<&Download::sha1>("sha1"),
                                               }};
    return record;
}

struct AssetIndexRef {
    std::string id;
    std::uint32_t total_size = 0;
    Download download;
};
// The download member is flattened, so its url, size and sha1 keys sit beside id and totalSize.
// writer_test expects {"id":"17","totalSize":9,"url":"u","size":5,"sha1":"…"}, with no nested
// object.
inline const json::Record<AssetIndexRef>& json_record(json::tag<AssetIndexRef>) {
    static const json::Record<AssetIndexRef> record{
        "VersionAssetIndex",
        {
            json::field<&AssetIndexRef::id>("id"),
            json::field<&AssetIndexRef::total_size>("totalSize"),
            json::flattened<&AssetIndexRef::download>(),
        }};
    return record;
}

struct LibraryDownload {
    std::optional<std::string> path;
    Download download;
};
// As in AssetIndexRef, the Download's keys are merged into this object next to path.
inline const json::Record<LibraryDownload>& json_record(json::tag<LibraryDownload>) {
    static const json::Record<LibraryDownload> record{
        "VersionLibraryDownload",
        {
            json::field<&LibraryDownload::path>("path"),
            json::flattened<&LibraryDownload::download>(),
        }};
    return record;
}

enum class VersionType { Release, Snapshot, OldBeta, OldAlpha };
// Names are listed in the enumerators' declared order, and position i names enumerator i:
// "snapshot" (index 1) reads as Snapshot and "old_beta" (index 2) as OldBeta. Reordering one list
// without the other would silently swap values.
inline std::span<const std::string_view> json_enum_names(json::tag<VersionType>) {
    static constexpr std::string_view names[] = {"release", "snapshot", "old_beta", "old_alpha"};
    return names;
}

enum class Action { Allow, Disallow };
// Names are matched exactly, so values_test expects "Allow" to be refused with the message
// "expected `allow` or `disallow`".
inline std::span<const std::string_view> json_enum_names(json::tag<Action>) {
    static constexpr std::string_view names[] = {"allow", "disallow"};
    return names;
}

struct RuleOs {
    std::optional<std::string> name;
    std::optional<std::string> arch;
    std::optional<std::string> version;
};
inline const json::Record<RuleOs>& json_record(json::tag<RuleOs>) {
    static const json::Record<RuleOs> record{"RuleOs",
                                             {
                                                 json::field<&RuleOs::name>("name"),
                                                 json::field<&RuleOs::arch>("arch"),
                                                 json::field<&RuleOs::version>("version"),
                                             }};
    return record;
}

struct Rule {
    Action action = Action::Allow;
    RuleOs os;
    std::map<std::string, bool> features;
};
// os and features are marked Presence::Default, unlike action, which has no presence option.
inline const json::Record<Rule>& json_record(json::tag<Rule>) {
    static const json::Record<Rule> record{
        "Rule",
        {
            json::field<&Rule::action>("action"),
            json::field<&Rule::os>("os", json::Presence::Default),
            json::field<&Rule::features>("features", json::Presence::Default),
        }};
    return record;
}

struct Library {
    std::string name;
    std::optional<LibraryDownload> artifact;
    std::optional<std::vector<Rule>> rules;
};
// artifact has no Omit option, so an empty artifact is written as null. rules is written when it
// holds a value, even an empty one: writer_test expects "rules":[] for an empty vector.
inline const json::Record<Library>& json_record(json::tag<Library>) {
    static const json::Record<Library> record{
        "VersionLibrary",
        {
            json::field<&Library::name>("name"),
            json::field<&Library::artifact>("artifact"),
            json::field<&Library::rules>("rules", json::Presence::Optional, json::Omit::IfAbsent),
        }};
    return record;
}

// A version-document-like record: a required id, optional values, defaulted
// maps and lists, a flattened part one level down.
struct Version {
    std::string id;
    std::optional<VersionType> type;
    std::optional<json::OffsetDateTime> time;
    std::optional<AssetIndexRef> asset_index;
    std::map<std::string, Download> downloads;
    std::vector<Library> libraries;
};
// type, time and assetIndex are left out when absent, and downloads and libraries are left out
// when empty, so a Version holding only an id writes {"id":"1"}. time is read with
// read_version_date, which accepts forms such as "+0000" offsets; it is written back as RFC 3339
// text.
inline const json::Record<Version>& json_record(json::tag<Version>) {
    static const json::Record<Version> record{
        "VersionMetadata",
        {
            json::field<&Version::id>("id"),
            json::field<&Version::type>("type", json::Presence::Optional, json::Omit::IfAbsent),
            json::field<&Version::time, json::read_version_date>("time", json::Presence::Optional,
                                                                 json::Omit::IfAbsent),
            json::field<&Version::asset_index>("assetIndex", json::Presence::Optional,
                                               json::Omit::IfAbsent),
            json::field<&Version::downloads>("downloads", json::Presence::Default,
                                             json::Omit::IfEmpty),
            json::field<&Version::libraries>("libraries", json::Presence::Default,
                                             json::Omit::IfEmpty),
        }};
    return record;
}

struct AssetObject {
    std::uint32_t size = 0;
    json::Sha1 hash;
};
inline const json::Record<AssetObject>& json_record(json::tag<AssetObject>) {
    static const json::Record<AssetObject> record{"AssetObject",
                                                  {
                                                      json::field<&AssetObject::size>("size"),
                                                      json::field<&AssetObject::hash>("hash"),
                                                  }};
    return record;
}

struct AssetIndex {
    bool map_to_resources = false;
    bool is_virtual = false;
    std::map<std::string, AssetObject> objects;
};
// The two flags use DefaultOrNull, where the other records use Default. The member is_virtual maps
// to the key "virtual".
inline const json::Record<AssetIndex>& json_record(json::tag<AssetIndex>) {
    static const json::Record<AssetIndex> record{
        "AssetIndex",
        {
            json::field<&AssetIndex::map_to_resources>("map_to_resources",
                                                       json::Presence::DefaultOrNull),
            json::field<&AssetIndex::is_virtual>("virtual", json::Presence::DefaultOrNull),
            json::field<&AssetIndex::objects>("objects"),
        }};
    return record;
}

// A launcher record: every key required, unknown keys refused.
struct Receipt {
    std::string id;
    std::string version;
    std::string status;
    bool operator==(const Receipt&) const = default;
};
// Refusing unknown keys makes any extra key a read error. The defaulted operator== lets
// writer_test check that a written receipt reads back equal.
inline const json::Record<Receipt>& json_record(json::tag<Receipt>) {
    static const json::Record<Receipt> record{"Receipt",
                                              {
                                                  json::field<&Receipt::id>("id"),
                                                  json::field<&Receipt::version>("version"),
                                                  json::field<&Receipt::status>("status"),
                                              },
                                              {.unknown_keys = json::UnknownKeys::Refuse}};
    return record;
}

struct Job {
    std::string id;
    std::uint32_t parent_pid = 0;
    std::uint64_t sequence = 0;
};
// parent_pid and sequence go through the u32 and u64 readers, which values_test shows refuse
// values outside their range, for example 4294967296 for u32.
inline const json::Record<Job>& json_record(json::tag<Job>) {
    static const json::Record<Job> record{"Job",
                                          {
                                              json::field<&Job::id>("id"),
                                              json::field<&Job::parent_pid>("parentPid"),
                                              json::field<&Job::sequence>("sequence"),
                                          },
                                          {.unknown_keys = json::UnknownKeys::Refuse}};
    return record;
}

// Untagged: a plain text or a conditional argument whose value is one text or
// a list of texts.
struct SingleOrVec {
    std::variant<std::string, std::vector<std::string>> value;
};
// "SingleOrVec" is the label passed to read_untagged; the two alternatives read a single text or a
// list of texts into the variant.
inline SingleOrVec read_single_or_vec(json::Reader& r) {
    return json::read_untagged<SingleOrVec>(
        r, "SingleOrVec", [](json::Reader& c) { return SingleOrVec{json::read_string(c)}; },
        [](json::Reader& c) {
            return SingleOrVec{json::Codec<std::vector<std::string>>::read(c)};
        });
}

struct Conditional {
    SingleOrVec value;
    std::optional<std::vector<Rule>> rules;
};
// value has no codec of its own, so its field names read_single_or_vec as the reader.
inline const json::Record<Conditional>& json_record(json::tag<Conditional>) {
    static const json::Record<Conditional> record{
        "VersionConditionalArgument",
        {
            json::field<&Conditional::value, read_single_or_vec>("value"),
            json::field<&Conditional::rules>("rules"),
        }};
    return record;
}

using Argument = std::variant<std::string, Conditional>;
// An argument is either a plain text or a Conditional object; read_untagged is given one
// alternative for each.
inline Argument read_argument(json::Reader& r) {
    return json::read_untagged<Argument>(
        r, "VersionArgument", [](json::Reader& c) { return Argument{json::read_string(c)}; },
        [](json::Reader& c) { return Argument{json::Codec<Conditional>::read(c)}; });
}

}  // namespace testrec
