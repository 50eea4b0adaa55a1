/*
 * Tests read_version_logging and write_version_logging, which map a JSON object of named logging
 * entries to one VersionLogging per key. An entry is either an object with an optional type, a
 * required argument and a required file, or a three-element array of type, argument and file. The
 * file carries an id plus the url, size and sha1 members of a download. Failures report the key
 * path and message, and writing puts type first and reads back to an equal map.
 */
#include <gtest/gtest.h>

#include <string>

#include "read_support.hpp"
#include "tessarine/logging.hpp"

namespace tessarine {
namespace {

using test::expect_failure;
using test::read_json;

// Any 40-hex-digit text; it is only compared with what parse_sha1_hex gives for the same text.
const std::string kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Reads the whole map and fails the test on any error, giving an empty map in that case.
VersionLoggingMap read_ok(std::string_view text) {
    return test::read_ok(text, read_version_logging);
}

TEST(LoggingRecords, ReadsEntriesAndKeepsEveryKey) {
    EXPECT_TRUE(read_ok("{}").empty());
    // The second client entry replaces the first, so repeated top-level keys keep the later value;
    // unknown keys such as unknown and mirror are skipped.
    auto logging = read_ok(R"({
        "client": {"argument": "old", "file": {"id": "old.xml", "url": "u0"}},
        "client": {"argument": "-Dlog4j.configurationFile=${path}", "unknown": [1],
                   "file": {"id": "client-1.12.xml", "sha1": ")" +
                           kSha1 + R"(", "size": 888,
                            "url": "https://host/client-1.12.xml", "mirror": "skipped"},
                   "type": "log4j2-xml"},
        "server": ["log4j2-xml", "-Dserver=${path}", {"id": "s.xml", "url": "u1"}]
    })");
    // Two entries remain because the repeated client key counts once.
    ASSERT_EQ(logging.size(), 2u);
    const VersionLogging& client = logging.at("client");
    EXPECT_EQ(client.type, VersionLoggingType::Log4j2Xml);
    EXPECT_EQ(client.argument, "-Dlog4j.configurationFile=${path}");
    EXPECT_EQ(client.file.id, "client-1.12.xml");
    EXPECT_EQ(client.file.download.url, "https://host/client-1.12.xml");
    EXPECT_EQ(client.file.download.size, 888u);
    EXPECT_EQ(client.file.download.sha1, parse_sha1_hex(kSha1));
    const VersionLogging& server = logging.at("server");
    EXPECT_EQ(server.argument, "-Dserver=${path}");
    EXPECT_EQ(server.file.id, "s.xml");

    // Without a type member, the entry still gets the only type, log4j2-xml.
    auto defaulted = read_ok(R"({"client": {"argument": "a", "file": {"id": "i", "url": "u"}}})");
    EXPECT_EQ(defaulted.at("client").type, VersionLoggingType::Log4j2Xml);
    // type may also be written as a one-key object with a null value, and it reads the same as the
    // default.
    EXPECT_EQ(read_ok(R"({"client": {"type": {"log4j2-xml": null}, "argument": "a",
                                     "file": {"id": "i", "url": "u"}}})"),
              defaulted);
}

TEST(LoggingRecords, Failures) {
    const std::string expected = "struct VersionLogging with 3 elements";
    const std::string file = R"({"id": "i", "url": "u"})";
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // Unlike the top-level map, fields within one entry may not repeat. An unknown type string
    // names the one accepted variant, while a number or null type gets the bare expected-value
    // message. File faults, including the url, size and sha1 of the download, report at
    // client.file; 4294967296 is one more than the largest u32.
    const Case cases[] = {
        {R"(null)", "", "invalid type: null, expected a map"},
        {R"([])", "", "invalid type: sequence, expected a map"},
        {R"({"client": 5})", "client", "invalid type: integer `5`, expected struct VersionLogging"},
        {R"({"client": null})", "client", "invalid type: null, expected struct VersionLogging"},
        {R"({"client": {}})", "client", "missing field `argument`"},
        {R"({"client": {"type": "log4j2-xml"}})", "client", "missing field `argument`"},
        {R"({"client": {"argument": "a"}})", "client", "missing field `file`"},
        {R"({"client": {"argument": "a", "argument": "a", "file": )" + file + "}}", "client",
         "duplicate field `argument`"},
        {R"({"client": {"type": "log4j2-xml", "type": "log4j2-xml"}})", "client",
         "duplicate field `type`"},
        {R"({"client": {"argument": "a", "file": )" + file + ", \"file\": " + file + "}}", "client",
         "duplicate field `file`"},
        {R"({"client": {"type": "log4j2-json", "argument": "a", "file": )" + file + "}}",
         "client.type", "unknown variant `log4j2-json`, expected `log4j2-xml`"},
        {R"({"client": {"type": 5, "argument": "a", "file": )" + file + "}}", "client.type",
         "expected value"},
        {R"({"client": {"type": null, "argument": "a", "file": )" + file + "}}", "client.type",
         "expected value"},
        {R"({"client": {"argument": 1, "file": )" + file + "}}", "client.argument",
         "invalid type: integer `1`, expected a string"},
        {R"({"client": []})", "client", "invalid length 1, expected " + expected},
        {R"({"client": ["log4j2-xml"]})", "client", "invalid length 1, expected " + expected},
        {R"({"client": ["log4j2-xml", "a"]})", "client", "invalid length 2, expected " + expected},
        {R"({"client": {"argument": "a", "file": []}})", "client.file",
         "invalid type: sequence, expected struct VersionLoggingFile"},
        {R"({"client": {"argument": "a", "file": null}})", "client.file",
         "invalid type: null, expected struct VersionLoggingFile"},
        {R"({"client": {"argument": "a", "file": {"url": "u", "size": 1, "sha1": ")" + kSha1 +
             R"("}}})",
         "client.file", "missing field `id`"},
        {R"({"client": {"argument": "a", "file": {"id": "i", "id": "i", "url": "u"}}})",
         "client.file", "duplicate field `id`"},
        {R"({"client": {"argument": "a", "file": {"id": "i"}}})", "client.file",
         "missing field `url`"},
        {R"({"client": {"argument": "a", "file": {"id": "i", "url": "u", "size": 4294967296}}})",
         "client.file", "invalid value: integer `4294967296`, expected u32"},
        {R"({"client": {"argument": "a", "file": {"id": "i", "url": "u", "sha1": "00"}}})",
         "client.file", "invalid bytes string (40 hex characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read_json(c.text, read_version_logging), c.path, c.message);
    }
}

TEST(LoggingRecords, WriteAndReadBack) {
    auto logging = read_ok(R"({"client": {"file": {"url": "u", "id": "c.xml", "size": 3},
                                          "argument": "-Dlog=${path}"}})");
    const std::string written = test::write_json(
        [&](zolvantia::json::Writer& writer) { write_version_logging(writer, logging); });
    // The type is written first even though the input left it out, followed by argument and the
    // file with its unset sha1 as null.
    EXPECT_EQ(
        written,
        R"({"client":{"type":"log4j2-xml","argument":"-Dlog=${path}","file":{"id":"c.xml","url":"u","size":3,"sha1":null}}})");
    EXPECT_EQ(read_ok(written), logging);
}

}  // namespace
}  // namespace tessarine
