/*
 * Tests reading version metadata documents. It covers the fixture documents in modern, legacy,
 * loader and array forms, a table of failures by path and message, the nesting limit, and the date
 * parser's repairs. It also checks that every input source agrees: text, a ByteStream fed three
 * bytes per call, a path, a file descriptor, collected JSON content and a ZIP entry written with
 * libarchive. read_text wraps read_version_metadata_text and converts errors with test::split, and
 * read_ok additionally records a failure and yields an empty VersionMetadata so the test can go
 * on. Error paths are dotted keys with bracketed indices, such as libraries[0].name.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "json/document.hpp"
#include "support.hpp"
#include "tessarine/archive_stream.hpp"
#include "tessarine/version.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace json = zolvantia::json;

// Gives a VersionMetadata with only id set and every other member default-constructed, so
// comparing against it shows that a document set nothing else.
VersionMetadata named(std::string id) {
    VersionMetadata metadata;
    metadata.id = std::move(id);
    return metadata;
}
using test::expect_failure;
using test::Failure;

std::expected<VersionMetadata, Failure> read_text(std::string_view text) {
    return test::split(read_version_metadata_text(text));
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure the test is marked failed and an empty VersionMetadata is returned, so the
// later checks run on defaults.
VersionMetadata read_ok(std::string_view text) {
    auto result = read_text(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    return result ? std::move(*result) : VersionMetadata{};
}

// Builds an OffsetDateTime from calendar fields, a nanosecond count and an offset in seconds,
// narrowing month through second to std::uint8_t.
OffsetDateTime at(int year, int month, int day, int hour, int minute, int second,
                  std::uint32_t nanosecond, std::int32_t offset_seconds) {
    return OffsetDateTime{year,
                          static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day),
                          static_cast<std::uint8_t>(hour),
                          static_cast<std::uint8_t>(minute),
                          static_cast<std::uint8_t>(second),
                          nanosecond,
                          offset_seconds};
}

TEST(VersionDocument, OnlyIdIsAWholeDocument) {
    const VersionMetadata minimal = read_ok(test::kMinimalVersion);
    // Equality with named("minimal") shows that a document holding only id leaves every other
    // member at its default.
    EXPECT_EQ(minimal, named("minimal"));
    EXPECT_TRUE(minimal.downloads.empty());
    EXPECT_TRUE(minimal.libraries.empty());
    EXPECT_TRUE(minimal.logging.empty());
    EXPECT_FALSE(minimal.arguments);
    EXPECT_FALSE(minimal.type);

    // Null is absence for every optional key.
    const VersionMetadata nulls = read_ok(
        R"({"id": "n", "type": null, "time": null, "releaseTime": null, "inheritsFrom": null,
            "minimumLauncherVersion": null, "javaVersion": null, "assetIndex": null,
            "assets": null, "complianceLevel": null, "mainClass": null,
            "minecraftArguments": null, "arguments": null})");
    EXPECT_EQ(nulls, named("n"));
}

TEST(VersionDocument, ReadsAModernDocument) {
    const VersionMetadata v = read_ok(test::kModernVersion);
    EXPECT_EQ(v.id, "1.20.1");
    EXPECT_EQ(v.type, VersionType::Release);
    // -(7 × 3600 + 30 × 60) = -27000 seconds is an offset of -07:30, and 120000000 nanoseconds is
    // .12 of a second; time keeps both, while release_time is UTC with no fraction.
    EXPECT_EQ(v.time, at(2023, 6, 12, 13, 25, 51, 120000000, -(7 * 3600 + 30 * 60)));
    EXPECT_EQ(v.release_time, at(2023, 6, 12, 13, 25, 51, 0, 0));
    EXPECT_FALSE(v.inherits_from);
    EXPECT_EQ(v.minimum_launcher_version, 21u);
    EXPECT_EQ(v.compliance_level, 1u);
    ASSERT_TRUE(v.java_version);
    EXPECT_EQ(v.java_version->component, "java-runtime-gamma");
    EXPECT_EQ(v.java_version->major_version, 17u);
    ASSERT_TRUE(v.asset_index);
    EXPECT_EQ(v.asset_index->id, "5");
    EXPECT_EQ(v.asset_index->total_size, 618552542u);
    EXPECT_EQ(v.asset_index->download.url, "https://meta.example/v1/packages/5.json");
    EXPECT_EQ(v.asset_index->download.size, 412017u);
    EXPECT_EQ(v.asset_index->download.sha1, parse_sha1_hex(test::kSha1A));
    EXPECT_EQ(v.assets, "5");
    EXPECT_EQ(v.main_class, "net.minecraft.client.main.Main");
    EXPECT_FALSE(v.minecraft_arguments);

    ASSERT_EQ(v.downloads.size(), 3u);
    EXPECT_EQ(v.downloads.at("client").size, 23028853u);
    EXPECT_EQ(v.downloads.at("client").sha1, parse_sha1_hex(test::kSha1B));
    // A download with only a url has neither size nor sha1.
    EXPECT_EQ(v.downloads.at("client_mappings"),
              (Download{"https://files.example/client.txt", std::nullopt, std::nullopt}));

    ASSERT_EQ(v.libraries.size(), 3u);
    const VersionLibrary& lwjgl = v.libraries[1];
    EXPECT_EQ(lwjgl.name.text(), "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209");
    ASSERT_TRUE(lwjgl.downloads.artifact);
    EXPECT_EQ(lwjgl.downloads.artifact->download.size, 22u);
    ASSERT_EQ(lwjgl.downloads.classifiers.size(), 2u);
    // A classifier entry may omit path.
    EXPECT_FALSE(lwjgl.downloads.classifiers.at("natives-windows-64").path);
    ASSERT_TRUE(lwjgl.natives);
    // The natives value is kept as written, with ${arch} left unsubstituted.
    EXPECT_EQ(lwjgl.natives->at("windows"), "natives-windows-${arch}");
    ASSERT_TRUE(lwjgl.rules);
    EXPECT_EQ(lwjgl.rules->size(), 2u);
    const VersionLibrary& mixin = v.libraries[2];
    EXPECT_EQ(mixin.name.text(), "net.fabricmc:sponge-mixin:0.12.5+mixin.0.8.5");
    EXPECT_EQ(mixin.url, "https://maven.example/");
    ASSERT_TRUE(mixin.natives);
    // An empty natives map and an empty rules list stay present as empty values rather than
    // becoming absent, unlike the first library, which has neither.
    EXPECT_TRUE(mixin.natives->empty());
    ASSERT_TRUE(mixin.rules);
    EXPECT_TRUE(mixin.rules->empty());
    EXPECT_FALSE(v.libraries[0].natives);
    EXPECT_FALSE(v.libraries[0].rules);

    ASSERT_TRUE(v.arguments);
    ASSERT_EQ(v.arguments->game.size(), 7u);
    EXPECT_EQ(std::get<std::string>(v.arguments->game[0]), "--username");
    // Element 5 is a conditional argument whose value is a list of four strings, with a rule on
    // the has_custom_resolution feature.
    const auto& resolution = std::get<VersionConditionalArgument>(v.arguments->game[5]);
    EXPECT_EQ(std::get<std::vector<std::string>>(resolution.value.value).size(), 4u);
    ASSERT_TRUE(resolution.rules);
    EXPECT_EQ(resolution.rules->at(0).features.at("has_custom_resolution"), true);
    // An argument with an empty value list and an empty rules list is kept, not dropped.
    const auto& never = std::get<VersionConditionalArgument>(v.arguments->game[6]);
    EXPECT_TRUE(std::get<std::vector<std::string>>(never.value.value).empty());
    ASSERT_TRUE(never.rules);
    EXPECT_TRUE(never.rules->empty());
    ASSERT_EQ(v.arguments->jvm.size(), 8u);
    const auto& windows10 = std::get<VersionConditionalArgument>(v.arguments->jvm[2]);
    ASSERT_TRUE(windows10.rules);
    ASSERT_TRUE(windows10.rules->at(0).os.version);
    // os.version is held as a regular expression: source() returns its pattern, and search() finds
    // a match within the text, here at the start of 10.0.19045.
    EXPECT_EQ(windows10.rules->at(0).os.version->source(), "^10\\.");
    EXPECT_TRUE(windows10.rules->at(0).os.version->search("10.0.19045"));
    const auto& always = std::get<VersionConditionalArgument>(v.arguments->jvm[4]);
    // A conditional argument given without rules has rules absent rather than empty.
    EXPECT_FALSE(always.rules);
    // The expected value holds a non-ASCII character, double quotes and a backslash, as they come
    // out of the fixture's string.
    EXPECT_EQ(std::get<std::string>(always.value.value), "-Dalways=\u00e9\"quoted\"\\");

    ASSERT_EQ(v.logging.size(), 1u);
    EXPECT_EQ(v.logging.at("client").file.id, "client-1.12.xml");
    EXPECT_EQ(v.logging.at("client").argument, "-Dlog4j.configurationFile=${path}");
}

TEST(VersionDocument, ReadsLegacyLoaderAndArrayForms) {
    const VersionMetadata legacy = read_ok(test::kLegacyVersion);
    EXPECT_EQ(legacy.minecraft_arguments,
              "--username ${auth_player_name} --version ${version_name} --gameDir "
              "${game_directory}");
    EXPECT_FALSE(legacy.arguments);
    EXPECT_EQ(legacy.release_time, at(2014, 5, 14, 19, 29, 23, 0, 0));
    // time carries -5400 seconds, an offset of -01:30, on the same wall clock as the UTC release
    // time.
    EXPECT_EQ(legacy.time, at(2014, 5, 14, 19, 29, 23, 0, -5400));
    ASSERT_EQ(legacy.libraries.size(), 1u);
    EXPECT_FALSE(legacy.libraries[0].downloads.artifact);
    const auto& natives = legacy.libraries[0].downloads.classifiers.at("natives-windows");
    EXPECT_EQ(natives.download.size, 155179u);
    EXPECT_FALSE(natives.download.sha1);
    EXPECT_FALSE(natives.path);

    const VersionMetadata loader = read_ok(test::kLoaderVersion);
    EXPECT_EQ(loader.inherits_from, "1.20.1");
    EXPECT_FALSE(loader.time);
    EXPECT_EQ(loader.release_time, at(2023, 6, 15, 16, 12, 1, 0, 0));
    // The loader's javaVersion gives only majorVersion, so component is absent.
    EXPECT_EQ(loader.java_version, (VersionJavaVersion{std::nullopt, 17}));
    ASSERT_TRUE(loader.arguments);
    EXPECT_TRUE(loader.arguments->game.empty());
    EXPECT_EQ(loader.arguments->jvm.size(), 1u);

    const VersionMetadata array = read_ok(test::kArrayVersion);
    EXPECT_EQ(array.id, "a1.0.4");
    EXPECT_EQ(array.type, VersionType::OldAlpha);
    EXPECT_EQ(array.time, array.release_time);
    EXPECT_EQ(array.minimum_launcher_version, 4u);
    EXPECT_EQ(array.java_version, (VersionJavaVersion{std::nullopt, 8}));
    EXPECT_EQ(array.assets, "pre-1.6");
    EXPECT_EQ(array.downloads.at("client").url, "https://files.example/a1.0.4.jar");
    EXPECT_EQ(array.libraries.size(), 1u);
    EXPECT_EQ(array.minecraft_arguments, "${auth_player_name} ${auth_session}");
    EXPECT_TRUE(array.logging.empty());

    // The defaulted collections may be left off the end of the array.
    const VersionMetadata short_array = read_ok(
        R"(["s", null, null, null, null, null, null, null, null, null, {"c": {"url": "u"}}, [],
            null, null, null])");
    // Fifteen elements are given, with the trailing defaulted one left off; downloads is read from
    // its position, and logging comes back empty.
    EXPECT_EQ(short_array.downloads.size(), 1u);
    EXPECT_TRUE(short_array.logging.empty());

    // The same document given twice in one map keeps the later value.
    const VersionMetadata repeated = read_ok(
        R"({"id": "r", "downloads": {"client": {"url": "first"}, "client": {"url": "second"}}})");
    EXPECT_EQ(repeated.downloads.at("client").url, "second");
}

TEST(VersionDocument, Failures) {
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // Keys are matched case-sensitively, so ID does not satisfy id. Null is rejected for
    // libraries, downloads, logging and arguments.game, which are collections. Dates fail with the
    // date parser's errors, and an integer where a date string belongs fails by type. assetIndex
    // must be an object, since its array form is rejected. An argument element that is neither a
    // string nor a valid rules-and-value object fails at its own index.
    const Case cases[] = {
        {R"({})", "", "missing field `id`"},
        {R"({"ID": "1.0"})", "", "missing field `id`"},
        {R"({"id": null})", "id", "invalid type: null, expected a string"},
        {R"({"id": "a", "id": "a"})", "", "duplicate field `id`"},
        {R"({"id": "a", "type": "release", "type": "release"})", "", "duplicate field `type`"},
        {R"(5)", "", "invalid type: integer `5`, expected struct VersionMetadata"},
        {R"({"id": "a", "libraries": null})", "libraries",
         "invalid type: null, expected a sequence"},
        {R"({"id": "a", "downloads": null})", "downloads", "invalid type: null, expected a map"},
        {R"({"id": "a", "logging": null})", "logging", "invalid type: null, expected a map"},
        {R"({"id": "a", "type": "pending"})", "type",
         "unknown variant `pending`, expected one of `release`, `snapshot`, `old_beta`, "
         "`old_alpha`"},
        {R"({"id": "a", "time": "2013-04-25X14:47:56Z"})", "time",
         "input contains invalid characters"},
        {R"({"id": "a", "releaseTime": "abcdefghi"})", "releaseTime", "premature end of input"},
        {R"({"id": "a", "releaseTime": "2009-05-16"})", "releaseTime", "premature end of input"},
        {R"({"id": "a", "time": 20130425})", "time",
         "invalid type: integer `20130425`, expected an RFC 3339 formatted date and time string"},
        {R"({"id": "a", "complianceLevel": -1})", "complianceLevel",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id": "a", "complianceLevel": 4294967296})", "complianceLevel",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id": "a", "minimumLauncherVersion": 1.0})", "minimumLauncherVersion",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"id": "a", "downloads": {"client": {"size": 1}}})", "downloads.client",
         "missing field `url`"},
        {R"({"id": "a", "downloads": {"client": {"url": "u", "sha1": "abc"}}})",
         "downloads.client.sha1", "invalid bytes string (40 hex characters)"},
        {R"({"id": "a", "javaVersion": {"component": "x"}})", "javaVersion",
         "missing field `majorVersion`"},
        {R"({"id": "a", "javaVersion": {"majorVersion": null}})", "javaVersion.majorVersion",
         "invalid type: null, expected u32"},
        {R"({"id": "a", "assetIndex": {"id": "5", "url": "u"}})", "assetIndex",
         "missing field `totalSize`"},
        {R"({"id": "a", "assetIndex": {"url": "u"}})", "assetIndex", "missing field `id`"},
        {R"({"id": "a", "assetIndex": {"id": "5", "totalSize": 1, "sha1": ")" +
             std::string(test::kSha1A) + R"("}})",
         "assetIndex", "missing field `url`"},
        {R"({"id": "a", "assetIndex": {"id": "5", "totalSize": 1, "url": "u", "url": "v"}})",
         "assetIndex", "duplicate field `url`"},
        {R"({"id": "a", "assetIndex": ["5", 1, "u"]})", "assetIndex",
         "invalid type: sequence, expected struct VersionAssetIndex"},
        {R"({"id": "a", "libraries": [{"name": "g:a:1"}, {"name": "g:a"}]})", "libraries[1].name",
         "invalid string gav (group:artifact:version[:classifier][@extension])"},
        {R"({"id": "a", "libraries": [{"name": "g:a:1", "name": "g:a:1"}]})", "libraries[0]",
         "duplicate field `name`"},
        {R"({"id": "a", "arguments": {"game": ["a", "b", "c", 1]}})", "arguments.game[3]",
         "data did not match any variant of untagged enum VersionArgument"},
        {R"({"id": "a", "arguments": {"jvm": [{"rules": []}]}})", "arguments.jvm[0]",
         "data did not match any variant of untagged enum VersionArgument"},
        {R"({"id": "a", "arguments": {"jvm": [{"value": ["a", 1]}]}})", "arguments.jvm[0]",
         "data did not match any variant of untagged enum VersionArgument"},
        {R"({"id": "a", "arguments": {"game": null}})", "arguments.game",
         "invalid type: null, expected a sequence"},
        {R"({"id": "a", "logging": {"client": {"type": "log4j2-json", "argument": "a",
              "file": {"id": "i", "url": "u"}}}})",
         "logging.client.type", "unknown variant `log4j2-json`, expected `log4j2-xml`"},
        {R"({"id": "a", "logging": {"client": {"argument": "a"}}})", "logging.client",
         "missing field `file`"},
        {R"(["a", null, null, null, null, null, null, null, null, null])", "",
         "invalid length 12, expected struct VersionMetadata with 16 elements"},
        {R"({"id": "a", "unknown": [1, }])", "unknown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read_text(c.text);
        if (c.message.empty()) {
            // Malformed JSON inside a skipped value still fails, in the reader's words.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().path, c.path);
            continue;
        }
        expect_failure(result, c.path, c.message);
    }
}

TEST(VersionDocument, NestingBudget) {
    // The document's own object, `arguments` and `game` take three levels; an
    // element taken whole takes one per level it holds.
    auto nested = [](int element_levels) {
        return R"({"id": "a", "arguments": {"game": [)" + std::string(element_levels, '[') +
               std::string(element_levels, ']') + "]}}";
    };
    // For 124 element levels the text nests 3 + 124 = 127 levels and fails only because the nested
    // arrays are not a valid argument. With 125 it nests 128 levels and hits the limit, so the
    // budget admits 127 levels.
    expect_failure(read_text(nested(124)), "arguments.game[0]",
                   "data did not match any variant of untagged enum VersionArgument");
    expect_failure(read_text(nested(125)), "arguments.game[0]", "recursion limit exceeded");
    // A skipped value is passed over whatever its depth.
    const std::string skipped =
        R"({"id": "deep", "unknown": )" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(read_ok(skipped).id, "deep");
}

TEST(VersionDate, RepairsAndFailures) {
    struct Case {
        std::string_view text;
        std::expected<OffsetDateTime, DateError> expected;
    };
    // A lowercase t and z are accepted, as is a space for T; .5 becomes 500000000 nanoseconds and
    // -0700 becomes -25200 seconds. Among the failures, 2009-05-16 lacks a time, +00 lacks offset
    // minutes, 25 is no hour, non-ASCII bytes follow one offset, 30 February does not exist, and
    // text after a complete date is too long.
    const Case cases[] = {
        {"2013-04-25T15:45:00+00:00", at(2013, 4, 25, 15, 45, 0, 0, 0)},
        {"2010-04-25T14:47:56Z", at(2010, 4, 25, 14, 47, 56, 0, 0)},
        {"2013-04-25t15:45:00.5z", at(2013, 4, 25, 15, 45, 0, 500000000, 0)},
        {"2013-04-25 15:45:00+01:00", at(2013, 4, 25, 15, 45, 0, 0, 3600)},
        // +hhmm gets its colon.
        {"2013-04-25T15:45:00+0000", at(2013, 4, 25, 15, 45, 0, 0, 0)},
        {"2010-04-25T14:47:56-0700", at(2010, 4, 25, 14, 47, 56, 0, -7 * 3600)},
        // No offset: UTC.
        {"2009-05-16T11:48:00", at(2009, 5, 16, 11, 48, 0, 0, 0)},
        {"2009-05-16T11:48:00.000000001", at(2009, 5, 16, 11, 48, 0, 1, 0)},
        // The first parse's failure is reported when the repair fails too.
        {"2009-05-16", std::unexpected(DateError::TooShort)},
        {"2013-04-25T15:45:00+00", std::unexpected(DateError::TooShort)},
        {"abcdefghi", std::unexpected(DateError::TooShort)},
        {"2013-04-25X14:47:56Z", std::unexpected(DateError::Invalid)},
        {"2013-04-25T25:45:00+0000", std::unexpected(DateError::Invalid)},
        {"2013-04-25T15:45:00+00\xc3\xa9", std::unexpected(DateError::Invalid)},
        {"2013-02-30T15:45:00Z", std::unexpected(DateError::OutOfRange)},
        {"2013-04-25T15:45:00Z extra", std::unexpected(DateError::TooLong)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version_date(c.text), c.expected);
    }
}

// Hands out a few bytes per call, as an archive entry does.
class TrickleStream : public json::ByteStream {
  public:
    explicit TrickleStream(std::string_view text) : text_(text) {}
    // Copies at most three bytes, fewer when size or the remaining text is smaller, and returns 0
    // once position_ reaches the end, so the reader must cope with short reads and values split
    // across calls.
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, std::size_t{3}, text_.size() - position_});
        std::copy_n(text_.data() + position_, n, buffer);
        position_ += n;
        return n;
    }

  private:
    // Views the caller's text, which must outlive the stream.
    std::string_view text_;
    std::size_t position_ = 0;
};

TEST(VersionDocument, EverySourceReadsAlike) {
    zolvantia::testsupport::TempDir dir;
    // The last text is invalid because g:a has no version, so the error branch is compared as
    // well.
    for (std::string_view text :
         {test::kModernVersion, test::kLegacyVersion, test::kArrayVersion,
          std::string_view(R"({"id": "x", "libraries": [{"name": "g:a:1"}, {"name": "g:a"}]})")}) {
        // The in-memory read is the reference that every other source is compared against.
        const auto memory = read_version_metadata_text(text);

        TrickleStream stream(text);
        const auto streamed = read_version_metadata(stream);

        test::write_file(dir / "v.json", text);
        const auto by_path = read_version_metadata_file(dir / "v.json");
        // O_CLOEXEC keeps the descriptor from passing to a child process; the test closes it
        // itself after the read.
        const int fd = ::open((dir / "v.json").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto by_descriptor = read_version_metadata_file(fd);
        ::close(fd);

        // json::capture turns a thrown DocumentError into an error result, and collect()'s result
        // is the content that read_version_metadata_content then reads.
        auto content = json::capture([&] {
            json::Reader reader(text);
            return reader.collect();
        });
        ASSERT_TRUE(content);
        const auto held = read_version_metadata_content(*content);

        // Every other source must agree on success and, when the read succeeds, on the value;
        // error text is compared for all of them except the held content.
        for (const auto* other : {&streamed, &by_path, &by_descriptor, &held}) {
            ASSERT_EQ(other->has_value(), memory.has_value());
            if (memory) {
                EXPECT_EQ(**other, *memory);
            } else if (other != &held) {
                EXPECT_EQ(other->error().text(), memory.error().text());
            }
        }
    }
    const auto missing = read_version_metadata_file(dir / "absent.json");
    ASSERT_FALSE(missing);
    // The error text is the operating system's message for a missing file.
    EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(VersionDocument, ReadsUnderTheCallersPath) {
    // An install profile of the old form holds a whole version document.
    auto result = json::capture([] {
        json::Reader reader(std::string_view(R"({"versionInfo": {"id": "x", "type": 1}})"));
        // next_key moves past the versionInfo key, leaving the reader on the nested document, and
        // read_version_metadata_zip reads from that position.
        reader.begin_object();
        std::string_view key;
        reader.next_key(key);
        try {
            return read_version_metadata_zip(reader);
        } catch (json::DocumentError& e) {
            // Prepending the caller's key before rethrowing puts it in the error path, so the
            // failing type 1 is reported at versionInfo.type.
            e.prepend_key("versionInfo");
            throw;
        }
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().path_text(), "versionInfo.type");
}

// A ZIP archive written with libarchive, as a loader installer jar is.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string_view>>& entries,
               bool compress = true) {
    // The unique_ptr frees the writer on every return, including the early returns that ASSERT
    // makes; in this void helper, ASSERT ends only the helper, not the calling test.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> zip(archive_write_new(),
                                                                       &archive_write_free);
    ASSERT_EQ(archive_write_set_format_zip(zip.get()), ARCHIVE_OK);
    // store writes entry bytes uncompressed, which the truncation check relies on to find text in
    // the file.
    ASSERT_EQ(archive_write_set_format_option(zip.get(), "zip", "compression",
                                              compress ? "deflate" : "store"),
              ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(zip.get(), path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : entries) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        ASSERT_EQ(archive_write_header(zip.get(), entry.get()), ARCHIVE_OK);
        // archive_write_data returns the number of bytes it wrote, which must equal the whole
        // entry.
        ASSERT_EQ(archive_write_data(zip.get(), bytes.data(), bytes.size()),
                  static_cast<la_ssize_t>(bytes.size()));
    }
    // Closing finishes the archive, including the ZIP central directory at its end.
    ASSERT_EQ(archive_write_close(zip.get()), ARCHIVE_OK);
}

// Opens the archive and reads the entry `name` as a version document.
std::expected<VersionMetadata, DocumentError> read_zip_entry(const std::filesystem::path& path,
                                                             std::string_view name) {
    std::unique_ptr<struct archive, decltype(&archive_read_free)> zip(archive_read_new(),
                                                                      &archive_read_free);
    archive_read_support_format_zip(zip.get());
    archive_read_support_filter_all(zip.get());
    // Uses EXPECT, not ASSERT, because this helper returns a value; 10240 is the block size
    // libarchive reads the file in.
    EXPECT_EQ(archive_read_open_filename(zip.get(), path.c_str(), 10240), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    // Walks the entries in archive order and skips the data of each one that is not the one asked
    // for.
    while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
        // name is a string_view, so == compares characters, not pointers.
        if (archive_entry_pathname(entry) == name) {
            // Reads the current entry's data through the archive handle.
            return read_version_metadata(zip.get());
        }
        archive_read_data_skip(zip.get());
    }
    // Reaching the end without a match marks the test failed and returns an error, so the caller's
    // ASSERT stops it.
    ADD_FAILURE() << "no entry " << name;
    return std::unexpected(DocumentError("no entry", 0, 0));
}

TEST(VersionDocument, ReadsAnArchiveEntry) {
    zolvantia::testsupport::TempDir dir;
    const auto jar = dir / "installer.jar";
    // The target entry follows another entry that must be skipped, and a broken document comes
    // after it.
    write_zip(jar, {{"install_profile.json", R"({"json": "/version.json"})"},
                    {"version.json", test::kModernVersion},
                    {"data/broken.json", R"({"id": "b", "libraries": [{"name": "g"}]})"}});

    auto read = read_zip_entry(jar, "version.json");
    ASSERT_TRUE(read) << read.error().text();
    // The archive read must equal the text read of the same bytes.
    EXPECT_EQ(*read, *read_version_metadata_text(test::kModernVersion));

    auto broken = read_zip_entry(jar, "data/broken.json");
    ASSERT_FALSE(broken);
    // g is not a valid group:artifact:version, so the error path points at libraries[0].name
    // inside the entry.
    EXPECT_EQ(broken.error().path_text(), "libraries[0].name");

    // A damaged entry fails the read with the archive's own description.
    write_zip(jar, {{"version.json", test::kModernVersion}}, false);
    // Stored uncompressed, the JSON appears literally in the file, so "arguments" can be found and
    // the file cut 100 bytes past it, ending inside the entry's data.
    std::string bytes = test::read_file(jar);
    const std::size_t data = bytes.find("\"arguments\"");
    ASSERT_NE(data, std::string::npos);
    bytes.resize(data + 100);
    test::write_file(jar, bytes);
    auto truncated = read_zip_entry(jar, "version.json");
    ASSERT_FALSE(truncated);
    // "runcated" matches both Truncated and truncated in libarchive's message.
    EXPECT_NE(truncated.error().message().find("runcated"), std::string::npos)
        << truncated.error().text();
}

}  // namespace
}  // namespace tessarine
