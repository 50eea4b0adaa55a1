/*
 * Tests the Download record. read_download takes an object with url, an optional size and an
 * optional sha1, or a three-element array in that order. Size must be an integer within u32. Sha1
 * must be exactly 40 hex characters in either case. Failures name the field path and a fixed
 * message. write_download always writes all three keys in url, size, sha1 order, writes null for
 * absent values, writes sha1 in lower case, and reads back equal.
 */
#include <gtest/gtest.h>

#include <string>

#include "read_support.hpp"
#include "tessarine/document.hpp"

namespace tessarine {
namespace {

using test::expect_failure;
using test::read_json;

// One 40-digit hex value in lower and upper case; both parse to the same bytes.
const std::string kLower = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kUpper = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// A null size or sha1 reads the same as an absent one, and keys other than the three are skipped.
// 4294967295, the u32 maximum, is accepted.
TEST(DownloadRecord, ReadsItsKeysAndSkipsOthers) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> size;
        bool has_sha1;
    };
    const Case cases[] = {
        {R"({"url": "u"})", std::nullopt, false},
        {R"({"url": "u", "size": null, "sha1": null})", std::nullopt, false},
        {R"({"sha1": ")" + kUpper + R"(", "size": 0, "url": "u", "other": {"x": [1]}})", 0u, true},
        {R"({"url": "u", "size": 4294967295, "sha1": ")" + kLower + R"("})", 4294967295u, true},
        {R"(["u", 5, null])", 5u, false},
        {R"(["u", null, ")" + kLower + R"("])", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto download = read_json(c.text, read_download);
        ASSERT_TRUE(download) << download.error().text;
        EXPECT_EQ(download->url, "u");
        EXPECT_EQ(download->size, c.size);
        EXPECT_EQ(download->sha1.has_value(), c.has_sha1);
        if (c.has_sha1) {
            EXPECT_EQ(download->sha1, parse_sha1_hex(kLower));
        }
    }
}

// Size 4294967296 and -1 fall outside u32, and floats are refused even when whole: 5e0 is reported
// as 5.0. For sha1, 39 or 41 characters fail, as do a G or a space in the 40th place. The 38
// digits followed by é come to 40 bytes but still fail, since é is not hex.
TEST(DownloadRecord, RefusesBadValues) {
    const std::string bytes_expected = "a bytes string (40 hex characters)";
    const std::string bytes_invalid = "invalid bytes string (40 hex characters)";
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {R"({"url": "u", "size": 4294967296})", "size",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"url": "u", "size": -1})", "size", "invalid value: integer `-1`, expected u32"},
        {R"({"url": "u", "size": 1.5})", "size",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"url": "u", "size": 5.0})", "size",
         "invalid type: floating point `5.0`, expected u32"},
        {R"({"url": "u", "size": 5e0})", "size",
         "invalid type: floating point `5.0`, expected u32"},
        {R"({"url": "u", "size": "5"})", "size", "invalid type: string \"5\", expected u32"},
        {R"({"url": "u", "sha1": ")" + kLower.substr(1) + R"("})", "sha1", bytes_invalid},
        {R"({"url": "u", "sha1": ")" + kLower + R"(0"})", "sha1", bytes_invalid},
        {R"({"url": "u", "sha1": ")" + kLower.substr(1) + R"(G"})", "sha1", bytes_invalid},
        {R"({"url": "u", "sha1": ")" + kLower.substr(1) + R"( "})", "sha1", bytes_invalid},
        {R"({"url": "u", "sha1": ")" + kLower.substr(2) + R"(\u00e9"})", "sha1", bytes_invalid},
        {R"({"url": "u", "sha1": 5})", "sha1",
         "invalid type: integer `5`, expected " + bytes_expected},
        {R"({"url": "u", "url": "u"})", "", "duplicate field `url`"},
        {R"({"size": 1})", "", "missing field `url`"},
        {R"({"url": 1})", "url", "invalid type: integer `1`, expected a string"},
        {R"({"url": null})", "url", "invalid type: null, expected a string"},
        {R"(["u", 5])", "", "invalid length 2, expected struct Download with 3 elements"},
        {R"([])", "", "invalid length 0, expected struct Download with 3 elements"},
        {R"(null)", "", "invalid type: null, expected struct Download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read_json(c.text, read_download), c.path, c.message);
    }
}

TEST(DownloadRecord, WritesAllThreeKeysInOrder) {
    Download download{"https://host/a b\"c", std::nullopt, std::nullopt};
    EXPECT_EQ(test::write_json([&](auto& writer) { write_download(writer, download); }),
              R"({"url":"https://host/a b\"c","size":null,"sha1":null})");
    // The upper-case input is written back in lower case.
    download.size = 4294967295u;
    download.sha1 = parse_sha1_hex(kUpper);
    const std::string written =
        test::write_json([&](auto& writer) { write_download(writer, download); });
    EXPECT_EQ(written,
              R"({"url":"https://host/a b\"c","size":4294967295,"sha1":")" + kLower + R"("})");
    auto again = read_json(written, read_download);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, download);

    EXPECT_EQ(test::write_json([&](auto& writer) { write_sha1_hex(writer, *download.sha1); }),
              "\"" + kLower + "\"");
}

}  // namespace
}  // namespace tessarine
