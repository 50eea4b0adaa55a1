/*
 * Tests read_version_libraries and write_version_libraries, which turn a JSON list of library
 * records into VersionLibrary values and back, using the read_json, read_ok and write_json
 * helpers. A record is either an object with a required name coordinate and optional downloads,
 * natives, rules and url, or a five-element array in that order. downloads is likewise either an
 * object or an array holding the artifact and then the classifiers. The tests check defaults,
 * absent versus null versus empty members, repeated keys, skipped unknown keys, failure paths and
 * positions, and that writing in the declared member order reads back to equal values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_support.hpp"
#include "tessarine/codec.hpp"
#include "tessarine/library.hpp"

namespace tessarine {
namespace {

using test::expect_failure;
using test::read_json;

// Used when name is not a string at all; kGavInvalid is used when it is a string that parse_gav
// refuses.
const std::string kGavExpected = "a string gav (group:artifact:version[:classifier][@extension])";
const std::string kGavInvalid =
    "invalid string gav (group:artifact:version[:classifier][@extension])";
// Any 40-hex-digit text works; the tests only compare the stored value with what parse_sha1_hex
// gives for the same text.
const std::string kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Reads a whole list and fails the test on any error, giving an empty list in that case.
std::vector<VersionLibrary> read_ok(std::string_view text) {
    return test::read_ok(text, read_version_libraries);
}

TEST(VersionLibraries, NameOnlyTakesEveryDefault) {
    auto libraries = read_ok(R"([{"name":"com.mojang:brigadier:1.3.10"}])");
    ASSERT_EQ(libraries.size(), 1u);
    const VersionLibrary& library = libraries[0];
    EXPECT_EQ(library.name.text(), "com.mojang:brigadier:1.3.10");
    EXPECT_FALSE(library.downloads.artifact);
    EXPECT_TRUE(library.downloads.classifiers.empty());
    EXPECT_FALSE(library.natives);
    EXPECT_FALSE(library.rules);
    EXPECT_FALSE(library.url);
}

TEST(VersionLibraries, ReadsAFullLibrary) {
    auto libraries = read_ok(R"([{
        "name": "org.lwjgl:lwjgl:3.3.3",
        "downloads": {
            "artifact": {"path": "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
                         "sha1": ")" +
                             kSha1 + R"(", "size": 724243,
                         "url": "https://libraries.example/lwjgl-3.3.3.jar"},
            "classifiers": {"natives-windows": {"url": "https://libraries.example/n.jar"}}
        },
        "natives": {"windows": "natives-windows-${arch}", "linux": "natives-linux"},
        "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}],
        "url": "https://maven.example/"
    }])");
    ASSERT_EQ(libraries.size(), 1u);
    const VersionLibrary& library = libraries[0];
    ASSERT_TRUE(library.downloads.artifact);
    EXPECT_EQ(library.downloads.artifact->path, "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar");
    EXPECT_EQ(library.downloads.artifact->download.url,
              "https://libraries.example/lwjgl-3.3.3.jar");
    EXPECT_EQ(library.downloads.artifact->download.size, 724243u);
    EXPECT_EQ(library.downloads.artifact->download.sha1, parse_sha1_hex(kSha1));
    ASSERT_EQ(library.downloads.classifiers.size(), 1u);
    // This classifier download gives only url, so its path, size and sha1 stay unset; url is the
    // one required member of a download.
    const auto& natives_jar = library.downloads.classifiers.at("natives-windows");
    EXPECT_FALSE(natives_jar.path);
    EXPECT_FALSE(natives_jar.download.size);
    EXPECT_FALSE(natives_jar.download.sha1);
    ASSERT_TRUE(library.natives);
    // Natives values are plain strings, so ${arch} is kept as given even though a coordinate
    // containing it is refused.
    EXPECT_EQ(library.natives->at("windows"), "natives-windows-${arch}");
    EXPECT_EQ(library.natives->at("linux"), "natives-linux");
    ASSERT_TRUE(library.rules);
    ASSERT_EQ(library.rules->size(), 2u);
    EXPECT_EQ((*library.rules)[1].action, RuleAction::Disallow);
    EXPECT_EQ((*library.rules)[1].os.name, "osx");
    EXPECT_EQ(library.url, "https://maven.example/");
}

TEST(VersionLibraries, AbsentNullAndEmptyStayApart) {
    // Library 0 leaves members out and library 1 sets them to null, and both read as unset.
    // Library 2 gives empty containers, which stay set but empty, while its empty downloads object
    // leaves artifact unset and classifiers empty.
    auto libraries = read_ok(R"([
        {"name": "g:a:1"},
        {"name": "g:a:2", "natives": null, "rules": null, "url": null},
        {"name": "g:a:3", "natives": {}, "rules": [], "downloads": {}},
        {"name": "g:a:4", "downloads": {"artifact": null}}
    ])");
    ASSERT_EQ(libraries.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_FALSE(libraries[i].natives);
        EXPECT_FALSE(libraries[i].rules);
        EXPECT_FALSE(libraries[i].url);
    }
    ASSERT_TRUE(libraries[2].natives);
    EXPECT_TRUE(libraries[2].natives->empty());
    ASSERT_TRUE(libraries[2].rules);
    EXPECT_TRUE(libraries[2].rules->empty());
    EXPECT_FALSE(libraries[2].downloads.artifact);
    EXPECT_TRUE(libraries[2].downloads.classifiers.empty());
    // An explicit null artifact reads the same as an absent one.
    EXPECT_FALSE(libraries[3].downloads.artifact);
}

TEST(VersionLibraries, RepeatedMapKeysKeepTheLaterEntry) {
    // Repeated keys inside the natives and classifiers maps are not an error, unlike repeated
    // record fields; the second value replaces the first, so each map ends up with one entry.
    auto libraries = read_ok(R"([{"name": "g:a:1",
        "natives": {"windows": "first", "windows": "second"},
        "downloads": {"classifiers": {"c": {"url": "u1"}, "c": {"url": "u2"}}}}])");
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].natives->size(), 1u);
    EXPECT_EQ(libraries[0].natives->at("windows"), "second");
    EXPECT_EQ(libraries[0].downloads.classifiers.size(), 1u);
    EXPECT_EQ(libraries[0].downloads.classifiers.at("c").download.url, "u2");
}

TEST(VersionLibraries, UnknownKeysAreSkipped) {
    // Unknown keys at the record, downloads and download level are passed over, however deeply
    // their values nest.
    auto libraries = read_ok(R"([{"comment": {"deep": [1, [2, {"x": null}]], "s": "t"},
        "name": "g:a:1", "extra": true,
        "downloads": {"other": [1], "artifact": {"url": "u", "mirror": {"a": 1}, "size": 3}}}])");
    ASSERT_EQ(libraries.size(), 1u);
    ASSERT_TRUE(libraries[0].downloads.artifact);
    EXPECT_EQ(libraries[0].downloads.artifact->download.url, "u");
    EXPECT_EQ(libraries[0].downloads.artifact->download.size, 3u);
    // A skipped value must still be well-formed.
    auto malformed = read_json(R"([{"name": "g:a:1", "extra": [1,}])", read_version_libraries);
    ASSERT_FALSE(malformed);
    // The bad element inside the skipped array produces the reader's syntax message rather than a
    // type message.
    EXPECT_EQ(malformed.error().message, "expected value");
}

TEST(VersionLibraries, ExplicitJarExtensionIsDropped) {
    auto libraries = read_ok(R"([{"name": "g:a:1@jar"}, {"name": "g:a:1@pom"}])");
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].name.text(), "g:a:1");
    // The stored text drops @jar while extension() still reports jar; the @pom suffix stays in the
    // text.
    EXPECT_EQ(libraries[0].name.extension(), "jar");
    EXPECT_EQ(libraries[1].name.text(), "g:a:1@pom");
}

TEST(VersionLibraries, ArrayFormLengths) {
    // Array order is name, downloads, natives, rules, url; nulls leave a member unset, and an
    // empty downloads object gives no artifact.
    auto libraries = read_ok(
        R"([["g:a:1", {}, null, null, null], ["g:a:2", {"artifact": {"url": "u"}}, {"windows": "n"}, [], "r"]])");
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].name.text(), "g:a:1");
    EXPECT_FALSE(libraries[0].natives);
    EXPECT_FALSE(libraries[0].rules);
    EXPECT_FALSE(libraries[0].url);
    EXPECT_EQ(libraries[1].downloads.artifact->download.url, "u");
    EXPECT_EQ(libraries[1].natives->at("windows"), "n");
    EXPECT_TRUE(libraries[1].rules && libraries[1].rules->empty());
    EXPECT_EQ(libraries[1].url, "r");

    const std::string expected = "struct VersionLibrary with 5 elements";
    struct Case {
        std::string text;
        std::string message;
    };
    // Arrays that are too short report their length against the five expected elements, while a
    // sixth element is refused with the trailing-characters message instead. An empty downloads
    // array is measured against its own two elements.
    const Case cases[] = {
        {R"([[]])", "invalid length 0, expected " + expected},
        {R"([["g:a:1"]])", "invalid length 2, expected " + expected},
        {R"([["g:a:1", {}]])", "invalid length 2, expected " + expected},
        {R"([["g:a:1", {}, null]])", "invalid length 3, expected " + expected},
        {R"([["g:a:1", {}, null, null]])", "invalid length 4, expected " + expected},
        {R"([["g:a:1", {}, null, null, null, null]])", "trailing characters"},
        {R"([{"name": "g:a:1", "downloads": []}])",
         "invalid length 0, expected struct VersionLibraryDownloads with 2 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read_json(c.text, read_version_libraries);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
    // The downloads array form: the artifact, then classifiers that may be left off.
    auto downloads = read_ok(R"([{"name": "g:a:1", "downloads": [{"url": "u"}]},
                                 {"name": "g:a:1", "downloads": [null, {"c": {"url": "v"}}]}])");
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].downloads.artifact->download.url, "u");
    EXPECT_FALSE(downloads[1].downloads.artifact);
    EXPECT_EQ(downloads[1].downloads.classifiers.at("c").download.url, "v");
}

TEST(VersionLibraries, FailuresNameTheirElement) {
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // Each case gives the input, the path to the failing element (empty at the top level) and the
    // message. Paths join field names with dots and indices with brackets, and map keys such as c
    // or windows become path segments. A missing or duplicate field is reported at the record that
    // holds it, not at the field itself.
    const Case cases[] = {
        {R"(null)", "", "invalid type: null, expected a sequence"},
        {R"({})", "", "invalid type: map, expected a sequence"},
        {R"([5])", "[0]", "invalid type: integer `5`, expected struct VersionLibrary"},
        {R"([null])", "[0]", "invalid type: null, expected struct VersionLibrary"},
        {R"([{}])", "[0]", "missing field `name`"},
        {R"([{"downloads": {}}])", "[0]", "missing field `name`"},
        {R"([{"name": 5}])", "[0].name", "invalid type: integer `5`, expected " + kGavExpected},
        {R"([{"name": null}])", "[0].name", "invalid type: null, expected " + kGavExpected},
        {R"([{"name": "g:a"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g:a:v:c:d"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g:a:v@"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g/x:a:v"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g:a:v@a@b"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g..x:a:v"}])", "[0].name", kGavInvalid},
        {R"([{"name": "g:a:1", "name": "g:a:1"}])", "[0]", "duplicate field `name`"},
        {R"([{"name": "g:a:1", "downloads": {}, "downloads": {}}])", "[0]",
         "duplicate field `downloads`"},
        {R"([{"name": "g:a:1", "natives": null, "natives": null}])", "[0]",
         "duplicate field `natives`"},
        {R"([{"name": "g:a:1", "rules": [], "rules": []}])", "[0]", "duplicate field `rules`"},
        {R"([{"name": "g:a:1", "url": "a", "url": "a"}])", "[0]", "duplicate field `url`"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": null, "artifact": null}}])",
         "[0].downloads", "duplicate field `artifact`"},
        {R"([{"name": "g:a:1", "downloads": {"classifiers": {}, "classifiers": {}}}])",
         "[0].downloads", "duplicate field `classifiers`"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"path": "p", "path": "p", "url": "u"}}}])",
         "[0].downloads.artifact", "duplicate field `path`"},
        {R"([{"name": "g:a:1", "downloads": null}])", "[0].downloads",
         "invalid type: null, expected struct VersionLibraryDownloads"},
        {R"([{"name": "g:a:1", "downloads": "x"}])", "[0].downloads",
         "invalid type: string \"x\", expected struct VersionLibraryDownloads"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": 5}}])", "[0].downloads.artifact",
         "invalid type: integer `5`, expected struct VersionLibraryDownload"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": ["p", "u", null, null]}}])",
         "[0].downloads.artifact",
         "invalid type: sequence, expected struct VersionLibraryDownload"},
        {R"([{"name": "g:a:1", "downloads": {"classifiers": null}}])", "[0].downloads.classifiers",
         "invalid type: null, expected a map"},
        {R"([{"name": "g:a:1", "downloads": {"classifiers": {"c": null}}}])",
         "[0].downloads.classifiers.c",
         "invalid type: null, expected struct VersionLibraryDownload"},
        {R"([{"name": "g:a:1", "downloads": {"classifiers": {"c": []}}}])",
         "[0].downloads.classifiers.c",
         "invalid type: sequence, expected struct VersionLibraryDownload"},
        {R"([{"name": "g:a:1", "natives": []}])", "[0].natives",
         "invalid type: sequence, expected a map"},
        {R"([{"name": "g:a:1", "natives": {"windows": null}}])", "[0].natives.windows",
         "invalid type: null, expected a string"},
        {R"([{"name": "g:a:1", "natives": {"windows": 1}}])", "[0].natives.windows",
         "invalid type: integer `1`, expected a string"},
        {R"([{"name": "g:a:1", "url": 1}])", "[0].url",
         "invalid type: integer `1`, expected a string"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"path": 1, "url": "u"}}}])",
         "[0].downloads.artifact.path", "invalid type: integer `1`, expected path string"},
        {R"([{"name": "g:a:1", "rules": {}}])", "[0].rules",
         "invalid type: map, expected a sequence"},
        // A flattened download reports under its enclosing record.
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"path": "p"}}}])",
         "[0].downloads.artifact", "missing field `url`"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"url": "u", "url": "u"}}}])",
         "[0].downloads.artifact", "duplicate field `url`"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"url": "u", "sha1": "abc"}}}])",
         "[0].downloads.artifact", "invalid bytes string (40 hex characters)"},
        {R"([{"name": "g:a:1", "downloads": {"artifact": {"url": "u", "size": -1}}}])",
         "[0].downloads.artifact", "invalid value: integer `-1`, expected u32"},
        {R"([{"name": "g:a:1", "downloads": {"classifiers": {"c": {"url": 7}}}}])",
         "[0].downloads.classifiers.c", "invalid type: integer `7`, expected a string"},
        // A fault in a library rule keeps its own text and path.
        {R"([{"name": "g:a:1", "rules": [{"action": "allow", "os": {"version": "(abc"}}]}])",
         "[0].rules[0].os.version", "missing ): (abc"},
        {R"([{"name": "g:a:1", "rules": [{"action": "allow", "features": {"f": null}}]}])",
         "[0].rules[0].features.f", "invalid type: null, expected a boolean"},
        {R"([{"name": "g:a:1", "rules": [[]]}])", "[0].rules[0]",
         "invalid length 0, expected struct Rule with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read_json(c.text, read_version_libraries), c.path, c.message);
    }
}

TEST(VersionLibraries, ErrorTextCarriesPathAndPosition) {
    // A flattened download is read when its object ends, so its fault stands
    // at the closing brace; a name is refused where its string ends.
    const std::string flattened = R"([{"name": "g:a:1",
  "downloads": {"artifact": {"path": "p", "size": 1}}}])";
    auto result = read_json(flattened, read_version_libraries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "[0].downloads.artifact: missing field `url` at line 2 column 52");

    auto name = read_json(R"([{"name": "g:a"}])", read_version_libraries);
    ASSERT_FALSE(name);
    // Column 15 is the closing quote of "g:a".
    EXPECT_EQ(name.error().text, "[0].name: " + kGavInvalid + " at line 1 column 15");
}

TEST(VersionLibraries, OneBadLibraryRefusesTheWholeList) {
    std::string text = "[";
    // Thirty-nine good records, indices 0 to 38, come first, so the bad name sits at index 39 with
    // a good record after it; the error names index 39 and no partial list comes back.
    for (int i = 0; i < 39; ++i) {
        text += R"({"name": "g:a:)" + std::to_string(i) + R"("},)";
    }
    text += R"({"name": "g:a"}, {"name": "g:a:40"}])";
    expect_failure(read_json(text, read_version_libraries), "[39].name", kGavInvalid);
    // An empty array is a valid, empty list.
    EXPECT_TRUE(read_ok("[]").empty());
}

TEST(VersionLibraries, WriteInDeclaredOrderAndReadBack) {
    // The input keys come in a different order from the written output, and the first and third
    // names carry @jar and @pom.
    auto libraries = read_ok(R"([
        {"url": "https://maven.example/", "rules": [{"os": {"name": "osx"}, "action": "disallow"}],
         "natives": {"windows": "natives-windows"}, "name": "g:a:1@jar",
         "downloads": {"classifiers": {"natives-windows": {"url": "n", "size": 2}},
                       "artifact": {"sha1": ")" +
                             kSha1 + R"(", "url": "u", "path": "g/a/1/a-1.jar"}}},
        {"name": "g:b:1", "natives": {}, "rules": [], "downloads": {}},
        {"name": "g:c:1@pom", "downloads": {"artifact": {"url": "c"}}}
    ])");
    ASSERT_EQ(libraries.size(), 3u);
    const std::string written = test::write_json(
        [&](zolvantia::json::Writer& writer) { write_version_libraries(writer, libraries); });
    // Output follows the declared order name, downloads, natives, rules, url. Download members are
    // written with null for unset ones, and the rule gains null arch and version plus an empty
    // features map. g:b:1 has no downloads member because it has neither artifact nor classifiers,
    // and unset natives, rules and url are left out while set empty ones are written.
    EXPECT_EQ(
        written,
        R"([{"name":"g:a:1","downloads":{"artifact":{"path":"g/a/1/a-1.jar","url":"u","size":null,"sha1":")" +
            kSha1 +
            R"("},"classifiers":{"natives-windows":{"path":null,"url":"n","size":2,"sha1":null}}},"natives":{"windows":"natives-windows"},"rules":[{"action":"disallow","os":{"name":"osx","arch":null,"version":null},"features":{}}],"url":"https://maven.example/"},)"
            R"({"name":"g:b:1","natives":{},"rules":[]},)"
            R"({"name":"g:c:1@pom","downloads":{"artifact":{"path":null,"url":"c","size":null,"sha1":null}}}])");
    auto again = read_ok(written);
    // Reading the written text gives values equal to the first read, so the omitted members lose
    // nothing.
    EXPECT_EQ(again, libraries);
}

TEST(VersionLibraries, APathThatIsNotUtf8IsNotWritten) {
    // The path holds a byte that is not valid UTF-8, so it cannot be written as JSON text.
    VersionLibraryDownload download{std::string("lib/\xff.jar"), Download{"u", {}, {}}};
    // The writer hands the failure on with the member it was writing.
    try {
        test::write_json([&](zolvantia::json::Writer& writer) {
            write_version_library_download(writer, download);
        });
        ADD_FAILURE() << "written";
    } catch (const zolvantia::json::DocumentError& error) {
        // The error text puts the member name in front of the writer's own message.
        EXPECT_EQ(error.text(), "path: path contains invalid UTF-8 characters");
    }
    // A well-formed multi-byte sequence is accepted and written as raw bytes, not escaped.
    download.path = "lib/\xc3\xa9.jar";
    EXPECT_EQ(test::write_json([&](zolvantia::json::Writer& writer) {
                  write_version_library_download(writer, download);
              }),
              "{\"path\":\"lib/\xc3\xa9.jar\",\"url\":\"u\",\"size\":null,\"sha1\":null}");

    // is_valid_utf8 is checked on its own, apart from the writer, with complete sequences of one
    // to four bytes near the edges of the accepted ranges; the invalid list holds sequences just
    // past those edges, cut-off sequences and bytes that never start one.
    const std::string valid[] = {"",
                                 "a",
                                 "\xc2\x80",
                                 "\xe0\xa0\x80",
                                 "\xed\x9f\xbf",
                                 "\xf0\x90\x80\x80",
                                 "\xf4\x8f\xbf\xbf"};
    const std::string invalid[] = {"\x80",
                                   "\xc0\x80",
                                   "\xc1\xbf",
                                   "\xe0\x80\x80",
                                   "\xed\xa0\x80",
                                   "\xf0\x80\x80\x80",
                                   "\xf4\x90\x80\x80",
                                   "\xf5\x80\x80\x80",
                                   "\xc3",
                                   "\xe2\x82",
                                   "\xff"};
    for (const auto& text : valid) {
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    }
    for (const auto& text : invalid) {
        EXPECT_FALSE(is_valid_utf8(text)) << text;
    }
}

}  // namespace
}  // namespace tessarine
