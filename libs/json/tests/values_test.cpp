/*
 * Tests the readers of single values: whole numbers and their bounds, SHA-1 hex text, version
 * dates and lenient dates, the RFC 3339 writer, enumerations and a hook for parsed strings. Most
 * cases go through message_of, which runs a reader over a whole text and reduces the outcome to
 * the error message or "ok". Each table row therefore pairs an input with an exact message.
 * Messages are compared character for character, so any change of wording in the library means
 * changing these tables too.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "test_records.hpp"

namespace zolvantia::json {
namespace {

// The message of a failed read (without position), or "ok".
template <class F>
std::string message_of(std::string_view text, F read) {
    // The read and r.finish() run inside capture, so an error thrown by either becomes the
    // result's error instead of escaping the test.
    auto result = capture([&] {
        Reader r(text);
        read(r);
        r.finish();
    });
    return result ? "ok" : result.error().message();
}

// A u32 accepts 0 through 4294967295 (2^32−1). 4294967296 is refused as an integer value out of
// range, while any number written with a fraction or exponent, and "-0", is refused as a floating
// point type, even 5.0 and 5e0. The message shows the float in a normalized form: "5e0" appears as
// `5.0`.
TEST(WholeNumbers, KindsAndBounds) {
    struct Case {
        const char* text;
        const char* u32;
    };
    const Case cases[] = {
        {"0", "ok"},
        {"4294967295", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"5.0", "invalid type: floating point `5.0`, expected u32"},
        {"5e0", "invalid type: floating point `5.0`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"-0", "invalid type: floating point `-0.0`, expected u32"},
        // Integers beyond 64 bits are still integers out of range.
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u32"},
        {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u32"},
        {"123456789012345678901234567890",
         "invalid value: integer `123456789012345678901234567890`, expected u32"},
        {"18446744073709551616.0",
         "invalid type: floating point `18446744073709551616.0`, expected u32"},
        {"18446744073709551616e0",
         "invalid type: floating point `18446744073709551616.0`, expected u32"},
        {"\"5\"", "invalid type: string \"5\", expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
        {"[5]", "invalid type: sequence, expected u32"},
        {"{}", "invalid type: map, expected u32"},
        {"05", "invalid number"},
        {"-", "EOF while parsing a value"},
        {"1.", "EOF while parsing a value"},
        {"1.e3", "invalid number"},
    };
    // Each row runs read_u32 through message_of and compares the whole message.
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(c.text, read_u32), c.u32) << c.text;
    }
    // read_document returns a result whose value() holds the decoded number, here the largest u32.
    EXPECT_EQ(read_document<std::uint32_t>("4294967295").value(), 4294967295u);
    // The u8 bound is 255: 256 is refused and 255 passes.
    EXPECT_EQ(message_of("256", read_u8), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(message_of("255", read_u8), "ok");
    EXPECT_EQ(read_document<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
    // For u64 even the lowest i64, −2^63, is refused as out of range, not as the wrong type.
    EXPECT_EQ(message_of("-9223372036854775808", read_u64),
              "invalid value: integer `-9223372036854775808`, expected u64");
    EXPECT_EQ(message_of("18446744073709551616", read_u64),
              "invalid value: integer `18446744073709551616`, expected u64");
}

// A value collected for a later reader (a flattened record's keys) keeps a wide
// integer's text.
TEST(WholeNumbers, WideIntegersSurviveCollection) {
    // source.collect() holds the value as Content, and a second Reader reads it again. The
    // expected message must still carry all the digits, so numbers beyond 64 bits are not rounded
    // or cut while held.
    for (const std::string_view text : {"18446744073709551616", "-99999999999999999999"}) {
        const auto result = capture([&] {
            Reader source(text);
            const Content held = source.collect();
            Reader again(held);
            read_u32(again);
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "invalid value: integer `" + std::string(text) + "`, expected u32");
    }
}

// Upper- and lowercase hex parse to the same bytes. bytes[0] comes from the first pair "01" and
// bytes[19] from the last pair "67". sha1_hex always writes lowercase.
TEST(Sha1Text, Forms) {
    const std::string lower = "0123456789abcdef0123456789abcdef01234567";
    std::string upper = lower;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto a = parse_sha1_hex(lower);
    const auto b = parse_sha1_hex(upper);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->bytes[0], 0x01);
    EXPECT_EQ(a->bytes[19], 0x67);
    EXPECT_EQ(sha1_hex(*b), lower);

    // Each entry fails by exactly one rule: a length of 39 or 41, a non-hex character, a leading
    // space (no trimming), or non-ASCII bytes. The last entry is two bytes plus 38 characters,
    // still 40 bytes, so only its content is wrong.
    const std::string refused[] = {
        lower.substr(1),               // 39
        lower + "0",                   // 41
        "g" + lower.substr(1),         // not a digit
        " " + lower.substr(1),         // nothing trimmed
        "\xc3\xa9" + lower.substr(2),  // non-ASCII
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(parse_sha1_hex(text)) << text;
        // Read through read_sha1, every malformed text gives the same fixed message, whatever its
        // fault.
        EXPECT_EQ(message_of(quote(text), read_sha1), "invalid bytes string (40 hex characters)");
    }
    // A value that is not a string gives an invalid-type message, which names the JSON kind and
    // its text.
    EXPECT_EQ(message_of("5", read_sha1),
              "invalid type: integer `5`, expected a bytes string (40 hex characters)");
    // write_sha1_hex writes the 40 lowercase digits inside quotes.
    std::string out;
    Writer w(out);
    write_sha1_hex(w, *b);
    EXPECT_EQ(out, "\"" + lower + "\"");
}

// Version dates are repaired before parsing. "+0000" becomes Z and "-0700" becomes -07:00, a
// missing offset becomes Z, and a space or lowercase t/z is accepted. Fractions are written with
// 3, 6 or 9 digits, so ".1205" becomes ".120500". 2010-02-29 is out of range because 2010 is not a
// leap year, while the leap second 23:59:60 is accepted.
TEST(VersionDates, FormsAndRepairs) {
    struct Case {
        const char* text;
        const char* result;  // formatted, or the error text
    };
    const Case cases[] = {
        {"2010-04-25T14:47:56+0000", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56-0700", "2010-04-25T14:47:56-07:00"},
        {"2010-04-25T14:47:56", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56+00:00", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56Z", "2010-04-25T14:47:56Z"},
        {"2010-04-25 14:47:56.120+02:30", "2010-04-25T14:47:56.120+02:30"},
        {"2010-04-25t14:47:56.1205z", "2010-04-25T14:47:56.120500Z"},
        {"2010-04-25T14:47:56.120500001Z", "2010-04-25T14:47:56.120500001Z"},
        // Invalid characters, and the repaired text fails for another reason.
        {"2010-04-25T14:47:56+2500", "input contains invalid characters"},
        {"2010-04-25T14:47:56+0a00", "input contains invalid characters"},
        {"2010-04-25X14:47:56Z", "input contains invalid characters"},
        // Too short, and still failing with "Z" appended.
        {"2010-04-25", "premature end of input"},
        {"2013-04-2", "premature end of input"},
        {"abcdefghi", "input contains invalid characters"},
        {"2010-04-25T14:47", "premature end of input"},
        {"2010-13-25T14:47:56Z", "input is out of range"},
        {"2010-02-29T14:47:56Z", "input is out of range"},
        {"2012-02-29T23:59:60Z", "2012-02-29T23:59:60Z"},
        {"2010-04-25T14:47:56+24:00", "input is out of range"},
        {"2010-04-25T14:47:56+01:60", "input is out of range"},
        {"2010-04-25T14:47:56Z ", "trailing input"},
    };
    // A parsed date is formatted again, and a failure is turned into its error text, so one column
    // holds both outcomes.
    for (const auto& c : cases) {
        const auto parsed = parse_version_date(c.text);
        const std::string got =
            parsed ? format_rfc3339(*parsed) : std::string(date_error_text(parsed.error()));
        EXPECT_EQ(got, c.result) << c.text;
    }
    // The offset is kept in seconds, −7·3600 = −25200, and the hour stays the local 14 rather than
    // being converted to UTC.
    const auto negative = parse_version_date("2010-04-25T14:47:56-0700");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->offset_seconds, -7 * 3600);
    EXPECT_EQ(negative->hour, 14);
    EXPECT_EQ(message_of("5", read_version_date),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
    // Through the reader, a date that fails to parse yields the parser's own error text unchanged.
    EXPECT_EQ(message_of("\"2010-04-25\"", read_version_date), "premature end of input");
}

// Lenient dates allow spaces around every separator, a " UTC" or " utc" suffix and "+0000". Unlike
// version dates, a missing offset is an error here, and a bare date is "not enough".
TEST(LenientDates, Forms) {
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"2010-04-25T14:47:56+00:00", "2010-04-25T14:47:56Z"},
        {"2010-04-25 14:47:56Z", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56z", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56+0000", "2010-04-25T14:47:56Z"},
        {"2010-04-25 14:47:56 UTC", "2010-04-25T14:47:56Z"},
        {"2010-04-25T14:47:56 utc", "2010-04-25T14:47:56Z"},
        {"2010 - 04 - 25T14 : 47 : 56 +05 : 30 ", "2010-04-25T14:47:56+05:30"},
        {"2010-04-25T14:47:56", "premature end of input"},
        {"2010-04-25T14:47:56Z x", "trailing input"},
        {"2010-04-25", "input is not enough for unique date and time"},
        {"2010-04-25T14:47:56+24:00", "input is out of range"},
        {"2010-04-25T14:47:56 UTX", "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_lenient_date(c.text);
        const std::string got =
            parsed ? format_rfc3339(*parsed) : std::string(date_error_text(parsed.error()));
        EXPECT_EQ(got, c.result) << c.text;
    }
}

// Years outside 0 to 9999 get a sign, and years are written with at least four digits (−1 becomes
// -0001). A nanosecond of 1 is written as nine digits. An offset of −(5·3600+30·60) = −19800
// seconds is written as -05:30.
TEST(DateWriting, YearsAndFractions) {
    OffsetDateTime v;
    v.year = 12345;
    EXPECT_EQ(format_rfc3339(v), "+12345-01-01T00:00:00Z");
    v.year = -1;
    EXPECT_EQ(format_rfc3339(v), "-0001-01-01T00:00:00Z");
    v.year = 999;
    v.nanosecond = 1;
    v.offset_seconds = -(5 * 3600 + 30 * 60);
    EXPECT_EQ(format_rfc3339(v), "0999-01-01T00:00:00.000000001-05:30");
}

// An enumeration reads from a plain text, or from an object with one key whose value is null. A
// number or an array gives "expected value", and a non-null value in the object gives "expected
// unit". The unknown-variant message lists every name, and with exactly two names it joins them
// with "or".
TEST(Enumerations, TextsObjectFormAndRefusals) {
    using testrec::Action;
    using testrec::VersionType;
    EXPECT_EQ(read_document<VersionType>("\"old_beta\"").value(), VersionType::OldBeta);
    EXPECT_EQ(read_document<VersionType>("{\"snapshot\":null}").value(), VersionType::Snapshot);
    EXPECT_EQ(read_document<VersionType>("\"beta\"").error().message(),
              "unknown variant `beta`, expected one of `release`, `snapshot`, `old_beta`, "
              "`old_alpha`");
    EXPECT_EQ(read_document<Action>("\"Allow\"").error().message(),
              "unknown variant `Allow`, expected `allow` or `disallow`");
    EXPECT_EQ(read_document<VersionType>("5").error().message(), "expected value");
    EXPECT_EQ(read_document<VersionType>("[\"release\"]").error().message(), "expected value");
    EXPECT_EQ(read_document<VersionType>("{\"release\":5}").error().message(),
              "invalid type: integer `5`, expected unit");
    // read_variant_identifier takes the list of names directly and gives the same unknown-variant
    // message as the enumeration readers.
    const std::string_view kinds[] = {"directory", "file", "link"};
    EXPECT_EQ(message_of("5", [&](Reader& r) { read_variant_identifier(r, kinds); }),
              "invalid type: integer `5`, expected variant identifier");
    EXPECT_EQ(message_of("\"File\"", [&](Reader& r) { read_variant_identifier(r, kinds); }),
              "unknown variant `File`, expected one of `directory`, `file`, `link`");
}

// The hook's own error text is passed through unchanged. The description "a string gav" appears
// only in the wrong-type message.
TEST(ParsedStrings, HookPassesTheParsersMessage) {
    auto parse = [](std::string_view s) -> std::expected<std::size_t, std::string> {
        if (s.find(':') == std::string_view::npos) {
            return std::unexpected(std::string("invalid string gav"));
        }
        return s.size();
    };
    auto read = [&](Reader& r) { return read_parsed_string(r, "a string gav", parse); };
    EXPECT_EQ(message_of("\"a:b\"", read), "ok");
    EXPECT_EQ(message_of("\"ab\"", read), "invalid string gav");
    EXPECT_EQ(message_of("1", read), "invalid type: integer `1`, expected a string gav");
}

}  // namespace
}  // namespace zolvantia::json
