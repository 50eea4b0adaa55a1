/*
 * Checks that the JSON reader gives the same records and the same error text whether a document
 * comes from memory, from a stream yielding one byte per read, or from a file. Members holds the
 * member records of a version document, read through the same hooks. big_document builds a text
 * over three times the 8 KiB file buffer, ending with a library the caller chooses. The three
 * read_from helpers reduce each result to Members or the error's text so sources compare directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "json/document.hpp"
#include "read_support.hpp"
#include "tessarine/arguments.hpp"
#include "tessarine/document.hpp"
#include "tessarine/library.hpp"
#include "tessarine/logging.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace json = zolvantia::json;

// A document that holds every member record the way a version document does,
// so that the records are read through the same hooks as there.
struct Members {
    // downloads, libraries and logging use Presence::Default and Omit::IfEmpty in the field table
    // below; arguments is Optional and omitted only when absent, matching its std::optional.
    std::unordered_map<std::string, Download> downloads;
    std::vector<VersionLibrary> libraries;
    std::optional<VersionArguments> arguments;
    VersionLoggingMap logging;

    // Member-by-member equality, used to compare reads from the different sources.
    friend bool operator==(const Members&, const Members&) = default;
};

// The record json::read_document and write_document use for Members; the function-local static
// builds it once and shares it across calls.
const json::Record<Members>& json_record(json::tag<Members>) {
    static const json::Record<Members> record(
        "Members",
        {
            json::field<&Members::downloads>("downloads", json::Presence::Default,
                                             json::Omit::IfEmpty),
            json::field<&Members::libraries>("libraries", json::Presence::Default,
                                             json::Omit::IfEmpty),
            json::field<&Members::arguments>("arguments", json::Presence::Optional,
                                             json::Omit::IfAbsent),
            json::field<&Members::logging>("logging", json::Presence::Default, json::Omit::IfEmpty),
        });
    return record;
}

// Hands out one byte per call, as a slow archive entry might.
class TrickleStream : public json::ByteStream {
  public:
    explicit TrickleStream(std::string_view text) : text_(text) {}
    // Returns 0 only at the end of the text or for a zero-size request and exactly one byte
    // otherwise, so every token reaches the reader split across calls.
    std::size_t read(char* buffer, std::size_t size) override {
        if (position_ == text_.size() || size == 0) {
            return 0;
        }
        buffer[0] = text_[position_++];
        return 1;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Large enough that values straddle the file reader's 8 KiB buffer.
std::string big_document(std::string_view last_library) {
    // A client download with an upper-case sha1, then 120 generated libraries with two rules each,
    // then the caller's library at index 120.
    std::string text =
        R"({"downloads": {"client": {"url": "https://host/client.jar", "size": 26836080,
        "sha1": "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}}, "libraries": [)";
    for (int i = 0; i < 120; ++i) {
        text +=
            R"({"name": "org.example:lib)" + std::to_string(i) + R"(:1.0.)" + std::to_string(i) +
            R"(", "downloads": {"artifact": {"path": "org/example/lib/a.jar", "url": "https://host/a)" +
            std::to_string(i) + R"(.jar", "size": )" + std::to_string(1000 + i) +
            R"(, "sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
                "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx", "version": "^10\\.5"}}]},)";
    }
    text += last_library;
    // game gets two plain strings, 60 conditional entries and "--last": 63 elements, "--last" at
    // index 62.
    text += R"(], "arguments": {"game": ["--username", "${auth_player_name}",)";
    for (int i = 0; i < 60; ++i) {
        text += R"({"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                   "value": ["--width", "${resolution_width}", ")" +
                std::to_string(i) + R"("]},)";
    }
    text +=
        R"("--last"], "jvm": [{"value": "-Xss1M", "rules": [{"action": "allow", "os": {"arch": "x86"}}]}]},
        "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}", "type": "log4j2-xml",
        "file": {"id": "client-1.12.xml", "url": "https://host/client-1.12.xml", "size": 888}}}})";
    return text;
}

// Reads from the whole text in memory; a failure is reduced to its message text.
std::expected<Members, std::string> read_from_memory(const std::string& text) {
    auto result = json::read_document<Members>(text);
    if (!result) {
        return std::unexpected(result.error().text());
    }
    return std::move(*result);
}

std::expected<Members, std::string> read_from_stream(const std::string& text) {
    TrickleStream stream(text);
    auto result = json::read_document<Members>(stream);
    if (!result) {
        return std::unexpected(result.error().text());
    }
    return std::move(*result);
}

std::expected<Members, std::string> read_from_file(const std::string& text) {
    // The temporary ofstream is destroyed at the end of its statement, so the file is flushed and
    // closed before it is read.
    zolvantia::testsupport::TempDir dir;
    const auto path = dir / "members.json";
    std::ofstream(path, std::ios::binary) << text;
    auto result = json::read_document_file<Members>(path);
    if (!result) {
        return std::unexpected(result.error().text());
    }
    return std::move(*result);
}

// The last library "g:a:1@jar" with empty natives must read back with name text "g:a:1", without
// the @jar suffix.
TEST(ReadingSources, FileStreamAndMemoryReadAlike) {
    const std::string text = big_document(R"({"name": "g:a:1@jar", "natives": {}})");
    // Over 24576 bytes, so the file read refills its 8 KiB buffer at least twice.
    ASSERT_GT(text.size(), 3u * 8192u);
    auto memory = read_from_memory(text);
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(memory->libraries.size(), 121u);
    EXPECT_EQ(memory->libraries[120].name.text(), "g:a:1");
    ASSERT_TRUE(memory->arguments);
    EXPECT_EQ(memory->arguments->game.size(), 63u);
    EXPECT_EQ(memory->logging.at("client").file.download.size, 888u);

    auto stream = read_from_stream(text);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(*stream, *memory);
    auto file = read_from_file(text);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, *memory);

    // Written and read again: the same record.
    const std::string written = json::write_document(*memory);
    auto again = read_from_memory(written);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *memory);
}

// Each case breaks the final library in one way: a download without url, a version pattern that
// does not compile, a numeric sha1 and a name without a version. The memory read's error must
// start with the expected path and message, and the stream and file reads must give the same full
// text.
TEST(ReadingSources, FailuresReadAlikeFromEverySource) {
    const std::string cases[] = {
        big_document(R"({"name": "g:a:1", "downloads": {"artifact": {"path": "p"}}})"),
        big_document(
            R"({"name": "g:a:1", "rules": [{"action": "allow", "os": {"version": "(x"}}]})"),
        big_document(
            R"({"name": "g:a:1", "downloads": {"classifiers": {"c": {"url": "u", "sha1": 7}}}})"),
        big_document(R"({"name": "g:a"})"),
    };
    const std::string paths[] = {
        "libraries[120].downloads.artifact: missing field `url`",
        "libraries[120].rules[0].os.version: missing ): (x",
        "libraries[120].downloads.classifiers.c: invalid type: integer `7`, expected a bytes "
        "string "
        "(40 hex characters)",
        "libraries[120].name: invalid string gav "
        "(group:artifact:version[:classifier][@extension])",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(paths[i]);
        auto memory = read_from_memory(cases[i]);
        ASSERT_FALSE(memory);
        EXPECT_TRUE(memory.error().starts_with(paths[i])) << memory.error();
        auto stream = read_from_stream(cases[i]);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), memory.error());
        auto file = read_from_file(cases[i]);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), memory.error());
    }

    // An element of `game` that is no argument is named by its position.
    std::string bad_argument = big_document(R"({"name": "g:a:1"})");
    // Replaces the eight characters of "--last" with an object whose value is a number, so game's
    // element 62 fits no argument form.
    bad_argument.replace(bad_argument.find(R"("--last")"), 8, R"({"value": 1})");
    auto result = read_from_file(bad_argument);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(
        "arguments.game[62]: data did not match any variant of untagged enum VersionArgument"))
        << result.error();
}

}  // namespace
}  // namespace tessarine
