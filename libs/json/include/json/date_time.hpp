#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zolvantia::json {

class Reader;
class Writer;

// A date and time of day with nanoseconds, in the UTC offset in which it was
// written (the offset is kept, the value is not turned into UTC). A leap
// second shows as second 60.
struct OffsetDateTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC, less than a day either way

    bool operator==(const OffsetDateTime&) const = default;
};

// Why a date text was refused; the texts are the messages of the readers.
enum class DateError {
    OutOfRange,  // "input is out of range"
    Impossible,  // "no possible date and time matching input"
    NotEnough,   // "input is not enough for unique date and time"
    Invalid,     // "input contains invalid characters"
    TooShort,    // "premature end of input"
    TooLong,     // "trailing input"
    BadFormat,   // "bad or unsupported format string"
};
std::string_view date_error_text(DateError error);

// Strict RFC 3339: YYYY-MM-DD, "T"/"t"/" ", hh:mm:ss, optional fraction, then
// "Z"/"z" or +hh:mm / -hh:mm.
std::expected<OffsetDateTime, DateError> parse_rfc3339(std::string_view text);
// The version document's rule: strict RFC 3339 with two repairs. An offset
// written +hhmm gets its colon; a text that ends before its offset is read as
// UTC. A failure reports the kind of the first parse.
std::expected<OffsetDateTime, DateError> parse_version_date(std::string_view text);
// The lenient rule of the vendor's index documents: white space around the
// separators and the offset, "Z"/"z"/"UTC" in any case, or an offset with or
// without colon; no offset at all is refused.
std::expected<OffsetDateTime, DateError> parse_lenient_date(std::string_view text);

// The writer's form: the local time of its own offset, four-digit year (or a
// sign and at least four digits outside 0..9999), a fraction of 3, 6 or 9
// digits only when not zero, "Z" for a zero offset, else +hh:mm / -hh:mm.
std::string format_rfc3339(const OffsetDateTime& value);

// Readers of JSON strings holding dates; the invalid-type error expects "an
// RFC 3339 formatted date and time string", a bad text fails with the date
// error's text.
OffsetDateTime read_version_date(Reader& r);
OffsetDateTime read_lenient_date(Reader& r);
void write_date(Writer& w, const OffsetDateTime& value);

}  // namespace zolvantia::json
