/*
 * Tests mapping JSON documents onto the record types of test_records: required, optional and
 * defaulted fields, duplicate and unknown keys, array forms, flattened parts, the paths of nested
 * errors, strict records, and untagged and internally tagged enumerations. text_of returns the
 * whole error text including the position; error_of returns only the path and the message, so a
 * case can be checked without counting columns. Each test reads through read_document or a Reader
 * inside capture, so an error arrives as a value and never as an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "test_records.hpp"

namespace zolvantia::json {
namespace {

using testrec::AssetIndex;
using testrec::AssetIndexRef;
using testrec::Download;
using testrec::Job;
using testrec::LibraryDownload;
using testrec::Receipt;
using testrec::Rule;
using testrec::RuleOs;
using testrec::Version;

// Forty hex characters, the length a sha1 field needs.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// The full text of the error of reading T from `text`, or "ok".
template <class T>
std::string text_of(std::string_view text) {
    auto result = read_document<T>(text);
    return result ? "ok" : result.error().text();
}

// The path and message without position.
template <class T>
std::string error_of(std::string_view text) {
    auto result = read_document<T>(text);
    if (result) {
        return "ok";
    }
    const std::string path = result.error().path_text();
    // A top-level error has an empty path, so only its message is shown, without a leading ": ".
    return path.empty() ? result.error().message() : path + ": " + result.error().message();
}

TEST(Records, DownloadForms) {
    const auto only_url = read_document<Download>(R"({"url":"u"})");
    ASSERT_TRUE(only_url);
    // A missing optional field and an explicit null both give nullopt.
    EXPECT_EQ(*only_url, (Download{"u", std::nullopt, std::nullopt}));
    EXPECT_EQ(read_document<Download>(R"({"url":"u","size":null,"sha1":null})").value(),
              (Download{"u", std::nullopt, std::nullopt}));
    // Keys may come in any order, and the unknown "other" is skipped however deep it goes.
    const auto full = read_document<Download>(R"({"sha1":")" + kSha +
                                              R"(","size":5,"other":[1,{"a":[]}],"url":"u"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size, 5u);
    // sha1_hex turns the decoded bytes back into the same forty hex characters.
    EXPECT_EQ(sha1_hex(*full->sha1), kSha);

    struct Case {
        std::string text;
        std::string error;
    };
    // A duplicate is refused even when its second value has the wrong type. The array form takes
    // exactly three elements in field order: fewer give "invalid length", more give "trailing
    // characters", and the path of an element is its index, such as "[1]".
    const Case cases[] = {
        {R"({"size":5})", "missing field `url`"},
        {R"({"url":"u","url":"u"})", "duplicate field `url`"},
        {R"({"url":"u","size":1,"size":"x"})", "duplicate field `size`"},
        {R"({"url":"u","x":1,"x":2})", "ok"},  // unknown keys may repeat
        {R"({"url":5})", "url: invalid type: integer `5`, expected a string"},
        {R"({"url":null})", "url: invalid type: null, expected a string"},
        {R"({"url":"u","sha1":5})",
         "sha1: invalid type: integer `5`, expected a bytes string (40 hex characters)"},
        {R"({"url":"u","skip":{"a":[1,2,{"b":tru}]}})", "skip: expected ident"},
        {R"(["u",5])", "invalid length 2, expected struct Download with 3 elements"},
        {R"(["u",5,null])", "ok"},
        {R"(["u",5,null,1])", "trailing characters"},
        {R"([])", "invalid length 0, expected struct Download with 3 elements"},
        {R"("u")", "invalid type: string \"u\", expected struct Download"},
        {R"(null)", "invalid type: null, expected struct Download"},
        {R"(["u","x",null])", "[1]: invalid type: string \"x\", expected u32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Download>(c.text), c.error) << c.text;
    }
}

TEST(Records, DuplicateRaisedAtTheRepeatedKeyBeforeItsValue) {
    // The second value is malformed: the duplicate is found first.
    EXPECT_EQ(text_of<Download>("{\"url\":\"a\",\n\"url\":}"),
              "duplicate field `url` at line 2 column 6");
}

TEST(Records, FlattenedDownload) {
    // The fields of Download sit in the same object as id and totalSize, and the unknown "extra"
    // is skipped.
    const auto index = read_document<AssetIndexRef>(
        R"({"id":"17","totalSize":9,"url":"u","sha1":")" + kSha + R"(","extra":{"deep":[1]}})");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->id, "17");
    EXPECT_EQ(index->total_size, 9u);
    EXPECT_EQ(index->download.url, "u");
    EXPECT_FALSE(index->download.size);
    EXPECT_TRUE(index->download.sha1);

    struct Case {
        std::string text;
        std::string error;
    };
    // Duplicate and missing checks cover the flattened fields as well. The array form is refused
    // for a record with a flattened part, even when its elements would fit.
    const Case cases[] = {
        {R"({"id":"1","totalSize":1,"url":"u","url":"v"})", "duplicate field `url`"},
        {R"({"id":"1","totalSize":1})", "missing field `url`"},
        {R"({"totalSize":1,"url":"u"})", "missing field `id`"},
        {R"({"id":"1","id":"2","url":"u"})", "duplicate field `id`"},
        {R"({"id":"1","totalSize":1,"url":"u","size":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"(["1",1,"u"])", "invalid type: sequence, expected struct VersionAssetIndex"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<AssetIndexRef>(c.text), c.error) << c.text;
    }
    // Errors of the flattened part carry the position of the end of the object.
    EXPECT_EQ(
        text_of<AssetIndexRef>("{\"id\":\"1\",\"totalSize\":1,\n\"url\":\"u\",\"sha1\":\"x\"}"),
        "invalid bytes string (40 hex characters) at line 2 column 21");

    // A null path becomes empty, while the flattened download still picks up url and size.
    const auto library = read_document<LibraryDownload>(R"({"path":null,"url":"u","size":5})");
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->path);
    EXPECT_EQ(library->download.size, 5u);
    EXPECT_EQ(error_of<LibraryDownload>(R"({"path":"a/b.jar"})"), "missing field `url`");
}

TEST(Records, PathsOfNestedErrors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Keys join with dots and indices appear in brackets. An error inside a flattened part is
    // reported at its enclosing key ("artifact") and not at the field itself. Optional fields take
    // null, but a required map or list does not.
    const Case cases[] = {
        {R"({"id":"1","downloads":{"client":{"url":"u","sha1":"zz"}}})",
         "downloads.client.sha1: invalid bytes string (40 hex characters)"},
        {R"({"id":"1","libraries":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":7}]})",
         "libraries[3].name: invalid type: integer `7`, expected a string"},
        {R"({"downloads":{}})", "missing field `id`"},
        // A flattened part reports under its enclosing record.
        {R"({"id":"1","libraries":[{"name":"a","artifact":{"sha1":"zz","url":"u"}}]})",
         "libraries[0].artifact: invalid bytes string (40 hex characters)"},
        {R"({"id":"1","libraries":[{"name":"a","rules":[{"action":"allow","os":null}]}]})",
         "libraries[0].rules[0].os: invalid type: null, expected struct RuleOs"},
        {R"({"id":"1","type":"beta"})",
         "type: unknown variant `beta`, expected one of `release`, `snapshot`, `old_beta`, "
         "`old_alpha`"},
        {R"({"id":"1","type":null,"time":null,"assetIndex":null})", "ok"},
        {R"({"id":"1","downloads":null})", "downloads: invalid type: null, expected a map"},
        {R"({"id":"1","libraries":{}})", "libraries: invalid type: map, expected a sequence"},
        {R"({"id":"1","time":"2010-04-25T14:47:56+2500"})",
         "time: input contains invalid characters"},
        {R"({"id":"1","downloads":{"client":{"url":"u",}}})", "downloads.client: trailing comma"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Version>(c.text), c.error) << c.text;
    }
    // libraries[0].name gives three steps, and the middle one is an index step with no key and
    // index 0.
    const auto e = read_document<Version>(R"({"id":"1","libraries":[{"name":1}]})").error();
    ASSERT_EQ(e.path().size(), 3u);
    EXPECT_EQ(e.path()[1], (PathStep{PathStep::Kind::Index, {}, 0}));
    EXPECT_EQ(
        e.text(),
        "libraries[0].name: invalid type: integer `1`, expected a string at line 1 column 32");
}

TEST(Records, ArrayFormsWithDefaults) {
    // A short array fills the missing trailing fields with their defaults, but an empty one fails
    // because action is required.
    const auto allow = read_document<Rule>(R"(["allow"])");
    ASSERT_TRUE(allow);
    EXPECT_EQ(allow->action, testrec::Action::Allow);
    EXPECT_TRUE(allow->features.empty());
    EXPECT_EQ(error_of<Rule>("[]"), "invalid length 0, expected struct Rule with 3 elements");
    EXPECT_EQ(error_of<Rule>(R"({"os":{}})"), "missing field `action`");
    EXPECT_EQ(error_of<Rule>(R"({"action":"allow","action":"allow"})"), "duplicate field `action`");
    // A repeated key inside the features map is accepted, and the later value replaces the earlier
    // one.
    EXPECT_EQ(error_of<Rule>(R"({"action":"allow","features":{"a":true,"a":false}})"), "ok");
    EXPECT_FALSE(read_document<Rule>(R"({"action":"allow","features":{"a":true,"a":false}})")
                     ->features.at("a"));
    EXPECT_EQ(error_of<Rule>(R"({"action":"allow","features":{"a":null}})"),
              "features.a: invalid type: null, expected a boolean");
    // Unlike Rule, RuleOs does not accept a short array; all three elements are needed.
    EXPECT_EQ(error_of<RuleOs>(R"(["linux",null])"),
              "invalid length 2, expected struct RuleOs with 3 elements");
    EXPECT_EQ(error_of<Rule>(R"(["allow",["linux",null,null],{"x":true}])"), "ok");
}

TEST(Records, DefaultOrNullAndRequiredMaps) {
    const auto index =
        read_document<AssetIndex>(R"({"virtual":null,"objects":{"a":{"size":1,"hash":")" + kSha +
                                  R"("},"a":{"hash":")" + kSha + R"(","size":2}}})");
    ASSERT_TRUE(index);
    // A null "virtual" gives the default, false.
    EXPECT_FALSE(index->is_virtual);
    // The second "a" replaces the first, so its size 2 is what remains.
    EXPECT_EQ(index->objects.at("a").size, 2u);  // the later value of a repeated name
    EXPECT_EQ(error_of<AssetIndex>(R"({"virtual":true})"), "missing field `objects`");
    EXPECT_EQ(error_of<AssetIndex>(R"({"objects":{"a":[1]}})"),
              "objects.a: invalid length 1, expected struct AssetObject with 2 elements");
    // 4294967296 is one past the largest u32, so the size fails before the empty hash is looked
    // at.
    EXPECT_EQ(error_of<AssetIndex>(R"({"objects":{"a":{"size":4294967296,"hash":""}}})"),
              "objects.a.size: invalid value: integer `4294967296`, expected u32");
}

TEST(StrictRecords, EveryKeyOnceAndNothingElse) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Receipt refuses unknown keys and lists the names it expects. A leading byte order mark is
    // not skipped, so it fails as "expected value", while trailing spaces, CR, LF and tab are all
    // allowed.
    const Case cases[] = {
        {R"({"status":"ready","id":"a","version":"0.4.1"})", "ok"},
        {R"(["a","0.4.1","ready"])", "ok"},
        {R"(["a","0.4.1"])", "invalid length 2, expected struct Receipt with 3 elements"},
        {R"(["a","0.4.1","ready","x"])", "trailing characters"},
        {R"({"id":"a","version":"0.4.1","status":"ready","extra":1})",
         "unknown field `extra`, expected one of `id`, `version`, `status`"},
        {R"({"id":"a","version":"0.4.1","status":"ready","status":"ready"})",
         "duplicate field `status`"},
        {R"({"id":"a","status":"ready"})", "missing field `version`"},
        {R"({"id":null,"version":"0.4.1","status":"ready"})",
         "id: invalid type: null, expected a string"},
        {"\xef\xbb\xbf{}", "expected value"},
        {R"({"id":"a","version":"0.4.1","status":"ready"} {})", "trailing characters"},
        {"{\"id\":\"a\",\"version\":\"0.4.1\",\"status\":\"ready\"} \r\n\t", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Receipt>(c.text), c.error) << c.text;
    }
    EXPECT_EQ(error_of<Job>(R"({"id":"a","parentPid":4294967296,"sequence":1})"),
              "parentPid: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(error_of<Job>(R"({"id":"a","parentPid":1,"sequence":-1})"),
              "sequence: invalid value: integer `-1`, expected u64");
    // A float is refused for an integer field even when its value is whole, as in 1.0.
    EXPECT_EQ(error_of<Job>(R"({"id":"a","parentPid":1,"sequence":1.0})"),
              "sequence: invalid type: floating point `1.0`, expected u64");
}

TEST(Untagged, TriesAlternativesInOrder) {
    // read_argument tries a plain string first and then a Conditional in object or array form;
    // finish makes sure the whole text was used.
    auto read = [](std::string_view text) {
        return capture([&] {
            Reader r(text);
            auto v = testrec::read_argument(r);
            r.finish();
            return v;
        });
    };
    EXPECT_EQ(std::get<std::string>(read("\"--demo\"").value()), "--demo");
    const auto single = read(R"({"value":"a"})");
    ASSERT_TRUE(single);
    const auto& c1 = std::get<testrec::Conditional>(*single);
    EXPECT_EQ(std::get<std::string>(c1.value.value), "a");
    EXPECT_FALSE(c1.rules);
    const auto list = read(R"({"value":["a"],"rules":[]})");
    ASSERT_TRUE(list);
    const auto& c2 = std::get<testrec::Conditional>(*list);
    EXPECT_EQ(std::get<std::vector<std::string>>(c2.value.value).size(), 1u);
    ASSERT_TRUE(c2.rules);
    EXPECT_TRUE(c2.rules->empty());
    const auto array_form = read(R"(["x",null])");
    ASSERT_TRUE(array_form);
    EXPECT_EQ(std::get<std::string>(std::get<testrec::Conditional>(*array_form).value.value), "x");

    // Enumerations inside held content take the object form too.
    EXPECT_TRUE(read(R"({"value":"a","rules":[{"action":{"allow":null}}]})"));

    // Each of these fits no alternative, and the error is the same general message, not the error
    // of the last alternative tried.
    for (const char* bad : {"5", "true", R"({"rules":[]})", R"({"value":5})",
                            R"({"value":"a","rules":[{"action":"Allow"}]})",
                            R"({"value":"a","rules":[{"action":{"allow":null,"deny":null}}]})",
                            R"({"value":"a","rules":[{"action":5}]})"}) {
        const auto result = read(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().message(),
                  "data did not match any variant of untagged enum VersionArgument")
            << bad;
    }
}

TEST(Tagged, TagReadFromTheStreamRestHeld) {
    const std::string_view kinds[] = {"directory", "file", "link"};
    // read_tagged finds the "type" key wherever it stands in the object, returns the index of its
    // value in kinds, and keeps every other key in rest so a second Reader can go through them
    // afterwards.
    auto read = [&](std::string_view text) {
        return capture([&] {
            Reader r(text);
            Tagged t = read_tagged(r, "type", kinds, "internally tagged enum JvmManifestFile");
            r.finish();
            return t;
        });
    };
    const auto link = read(R"({"target":"../x","type":"link"})");
    ASSERT_TRUE(link);
    // "link" is the third entry of kinds, hence index 2.
    EXPECT_EQ(link->variant, 2u);
    Reader rest(link->rest);
    rest.begin_object();
    std::string_view key;
    ASSERT_TRUE(rest.next_key(key));
    EXPECT_EQ(key, "target");
    EXPECT_EQ(rest.string(), "../x");
    EXPECT_FALSE(rest.next_key(key));

    EXPECT_EQ(read(R"({"target":"x"})").error().message(), "missing field `type`");
    EXPECT_EQ(read(R"({"type":"file","type":"file"})").error().message(), "duplicate field `type`");
    // The path is the tag key, and column 14 is the closing quote of its value.
    EXPECT_EQ(read(R"({"type":"File"})").error().text(),
              "type: unknown variant `File`, expected one of `directory`, `file`, `link` at "
              "line 1 column 14");
    EXPECT_EQ(read(R"({"type":1})").error().message(),
              "invalid type: integer `1`, expected variant identifier");
    // In the array form the first element is the tag, and "file" is index 1.
    EXPECT_EQ(read(R"(["file",{"raw":{}}])")->variant, 1u);
    EXPECT_EQ(read("[]").error().message(),
              "invalid length 0, expected internally tagged enum JvmManifestFile");
    EXPECT_EQ(read("7").error().message(),
              "invalid type: integer `7`, expected internally tagged enum JvmManifestFile");
}

}  // namespace
}  // namespace zolvantia::json
