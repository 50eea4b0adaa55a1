/*
 * Parses date-times with offsets in three strictnesses and writes them back as RFC 3339 text. The
 * parsers share a Scan cursor and fill a Fields record, and each ends in build, which checks
 * ranges before filling an OffsetDateTime. parse_rfc3339 takes the exact form; parse_version_date
 * retries it after giving a "+hhmm" offset its colon or adding a missing "Z"; parse_lenient_date
 * also allows white space, short fields, signed long years and "UTC". Failures are DateError
 * kinds, which date_error_text turns into the messages that the Reader-based functions report
 * through fail.
 */
#include "json/date_time.hpp"

#include <cstdio>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace zolvantia::json {
namespace {

using Result = std::expected<OffsetDateTime, DateError>;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the text; every scan either advances or reports a kind.
struct Scan {
    std::string_view s;

    void trim() {
        while (!s.empty() && is_space(s.front())) {
            s.remove_prefix(1);
        }
    }

    // min..max digits.
    std::expected<std::int64_t, DateError> number(std::size_t min, std::size_t max) {
        if (s.size() < min) {
            return std::unexpected(DateError::TooShort);
        }
        std::int64_t n = 0;
        std::size_t i = 0;
        for (; i < max && i < s.size(); ++i) {
            if (!is_digit(s[i])) {
                if (i < min) {
                    return std::unexpected(DateError::Invalid);
                }
                break;
            }
            n = n * 10 + (s[i] - '0');
        }
        s.remove_prefix(i);
        return n;
    }

    std::expected<void, DateError> literal(char c) {
        if (s.empty()) {
            return std::unexpected(DateError::TooShort);
        }
        if (s.front() != c) {
            return std::unexpected(DateError::Invalid);
        }
        s.remove_prefix(1);
        return {};
    }

    // After the ".": 1 to 9 digits scaled to nanoseconds; more are dropped.
    std::expected<std::uint32_t, DateError> nanosecond() {
        // The remaining length before and after the scan gives the count of digits read, which
        // picks the scale.
        const std::size_t before = s.size();
        auto v = number(1, 9);
        if (!v) {
            return std::unexpected(v.error());
        }
        // Indexed by the digit count: "5" is one digit, 5 * 100000000 = 500 ms; "123456789" is
        // nine digits, scale 1.
        static constexpr std::uint32_t kScale[] = {0,     100000000, 10000000, 1000000, 100000,
                                                   10000, 1000,      100,      10,      1};
        const std::size_t digits = before - s.size();
        while (!s.empty() && is_digit(s.front())) {
            s.remove_prefix(1);
        }
        return static_cast<std::uint32_t>(*v) * kScale[digits];
    }

    // A sign, two digits of hours, a separator, two digits of minutes.
    template <class Separator>
    std::expected<std::int32_t, DateError> numeric_offset(Separator separator) {
        if (s.empty()) {
            return std::unexpected(DateError::TooShort);
        }
        bool negative = false;
        if (s.front() == '+') {
            negative = false;
        } else if (s.front() == '-') {
            negative = true;
        } else {
            return std::unexpected(DateError::Invalid);
        }
        s.remove_prefix(1);
        if (s.size() < 2) {
            return std::unexpected(DateError::TooShort);
        }
        if (!is_digit(s[0]) || !is_digit(s[1])) {
            return std::unexpected(DateError::Invalid);
        }
        const int hours = (s[0] - '0') * 10 + (s[1] - '0');
        s.remove_prefix(2);
        if (auto sep = separator(*this); !sep) {
            return std::unexpected(sep.error());
        }
        if (s.size() < 2) {
            return std::unexpected(DateError::TooShort);
        }
        // Minutes 60 to 99 are reported as out of range rather than as bad characters, so "+01:75"
        // fails with OutOfRange.
        if (s[0] >= '6' && s[0] <= '9' && is_digit(s[1])) {
            return std::unexpected(DateError::OutOfRange);
        }
        if (!(s[0] >= '0' && s[0] <= '5') || !is_digit(s[1])) {
            return std::unexpected(DateError::Invalid);
        }
        const int minutes = (s[0] - '0') * 10 + (s[1] - '0');
        s.remove_prefix(2);
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
        const int seconds = hours * 3600 + minutes * 60;
        return negative ? -seconds : seconds;
    }
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(std::int64_t year, std::int64_t month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year(year)) {
        return 29;
    }
    // build calls this only after its month checks pass (|| stops at the first true test), so the
    // index stays within 0..11.
    return kDays[month - 1];
}

struct Fields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset = 0;
};

// Seconds up to 60 allow a leap second; the year stays within plus or minus 262143 and the offset
// strictly within one day. The narrowing casts below rely on these bounds; nanosecond needs no
// check, since nine digits stay below one billion.
Result build(const Fields& f) {
    if (f.year < -262143 || f.year > 262143 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > days_in_month(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 60 ||
        f.offset <= -86400 || f.offset >= 86400) {
        return std::unexpected(DateError::OutOfRange);
    }
    OffsetDateTime out;
    out.year = static_cast<std::int32_t>(f.year);
    out.month = static_cast<std::uint8_t>(f.month);
    out.day = static_cast<std::uint8_t>(f.day);
    out.hour = static_cast<std::uint8_t>(f.hour);
    out.minute = static_cast<std::uint8_t>(f.minute);
    out.second = static_cast<std::uint8_t>(f.second);
    out.nanosecond = f.nanosecond;
    out.offset_seconds = f.offset;
    return out;
}

// Evaluates an expected once; on failure the enclosing function returns its error, otherwise the
// value goes to `target`. ZV_CHECK below does the same for expected<void> results that carry no
// value.
#define ZV_TRY(target, expr)                          \
    do {                                              \
        auto zv_value = (expr);                       \
        if (!zv_value) {                              \
            return std::unexpected(zv_value.error()); \
        }                                             \
        target = *zv_value;                           \
    } while (false)

#define ZV_CHECK(expr)                                \
    do {                                              \
        auto zv_value = (expr);                       \
        if (!zv_value) {                              \
            return std::unexpected(zv_value.error()); \
        }                                             \
    } while (false)

}  // namespace

std::string_view date_error_text(DateError error) {
    switch (error) {
        case DateError::OutOfRange:
            return "input is out of range";
        case DateError::Impossible:
            return "no possible date and time matching input";
        case DateError::NotEnough:
            return "input is not enough for unique date and time";
        case DateError::Invalid:
            return "input contains invalid characters";
        case DateError::TooShort:
            return "premature end of input";
        case DateError::TooLong:
            return "trailing input";
        case DateError::BadFormat:
            return "bad or unsupported format string";
    }
    // Reached only for a value outside the listed kinds.
    return "bad or unsupported format string";
}

// The exact form: four-digit year, two-digit month and day, "T", "t" or a space, two-digit hour,
// minute and second, an optional fraction, then "Z", "z" or a sign with hh:mm, and nothing after.
Result parse_rfc3339(std::string_view text) {
    Scan sc{text};
    Fields f;
    ZV_TRY(f.year, sc.number(4, 4));
    ZV_CHECK(sc.literal('-'));
    ZV_TRY(f.month, sc.number(2, 2));
    ZV_CHECK(sc.literal('-'));
    ZV_TRY(f.day, sc.number(2, 2));
    // A text that stops after the day is TooShort, as is one that stops where the offset should
    // start.
    if (sc.s.empty()) {
        return std::unexpected(DateError::TooShort);
    }
    if (sc.s.front() != 'T' && sc.s.front() != 't' && sc.s.front() != ' ') {
        return std::unexpected(DateError::Invalid);
    }
    sc.s.remove_prefix(1);
    ZV_TRY(f.hour, sc.number(2, 2));
    ZV_CHECK(sc.literal(':'));
    ZV_TRY(f.minute, sc.number(2, 2));
    ZV_CHECK(sc.literal(':'));
    ZV_TRY(f.second, sc.number(2, 2));
    if (!sc.s.empty() && sc.s.front() == '.') {
        sc.s.remove_prefix(1);
        ZV_TRY(f.nanosecond, sc.nanosecond());
    }
    if (!sc.s.empty() && (sc.s.front() == 'Z' || sc.s.front() == 'z')) {
        sc.s.remove_prefix(1);
        f.offset = 0;
    } else {
        ZV_TRY(f.offset, sc.numeric_offset([](Scan& s) { return s.literal(':'); }));
    }
    // Offsets stop at plus or minus 23:59, so "+24:00" is OutOfRange even though build would allow
    // it.
    if (f.offset < -(23 * 3600 + 59 * 60) || f.offset > 23 * 3600 + 59 * 60) {
        return std::unexpected(DateError::OutOfRange);
    }
    // Anything after the offset is TooLong, checked before build so trailing text wins over a
    // range error.
    if (!sc.s.empty()) {
        return std::unexpected(DateError::TooLong);
    }
    return build(f);
}

// Retries only after Invalid or TooShort; when the retry fails too, the caller sees the first
// error, not the retry's.
Result parse_version_date(std::string_view text) {
    const Result first = parse_rfc3339(text);
    if (first) {
        return first;
    }
    if (first.error() == DateError::Invalid) {
        // An offset written +hhmm: give it its colon.
        const std::size_t sign = text.find_last_of("+-");
        if (sign == std::string_view::npos || sign + 5 != text.size()) {
            return first;
        }
        for (std::size_t i = sign + 1; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80) {
                return first;
            }
        }
        std::string fixed(text.substr(0, text.size() - 2));
        fixed += ':';
        fixed += text.substr(text.size() - 2);
        const Result second = parse_rfc3339(fixed);
        return second ? second : first;
    }
    // Appending "Z" covers a text that ends right after the seconds or fraction; any other
    // shortfall fails again and keeps the first error.
    if (first.error() == DateError::TooShort) {
        // No offset: the time is UTC.
        std::string fixed(text);
        fixed += 'Z';
        const Result second = parse_rfc3339(fixed);
        return second ? second : first;
    }
    return first;
}

// Allows white space around every field, one or two digits for month, day, hour, minute and
// second, up to four unsigned or nine signed digits for the year, and "UTC" in any case. A text
// ending after the date fails with NotEnough. Only build bounds the offset here, to less than one
// day.
Result parse_lenient_date(std::string_view text) {
    Scan sc{text};
    Fields f;
    sc.trim();
    if (!sc.s.empty() && (sc.s.front() == '+' || sc.s.front() == '-')) {
        const bool negative = sc.s.front() == '-';
        sc.s.remove_prefix(1);
        ZV_TRY(f.year, sc.number(1, 9));
        if (negative) {
            f.year = -f.year;
        }
    } else {
        ZV_TRY(f.year, sc.number(1, 4));
    }
    sc.trim();
    ZV_CHECK(sc.literal('-'));
    sc.trim();
    ZV_TRY(f.month, sc.number(1, 2));
    sc.trim();
    ZV_CHECK(sc.literal('-'));
    sc.trim();
    ZV_TRY(f.day, sc.number(1, 2));
    if (sc.s.empty()) {
        return std::unexpected(DateError::NotEnough);
    }
    if (sc.s.front() != 'T' && sc.s.front() != 't' && sc.s.front() != ' ') {
        return std::unexpected(DateError::Invalid);
    }
    sc.s.remove_prefix(1);
    sc.trim();
    ZV_TRY(f.hour, sc.number(1, 2));
    sc.trim();
    ZV_CHECK(sc.literal(':'));
    sc.trim();
    ZV_TRY(f.minute, sc.number(1, 2));
    sc.trim();
    ZV_CHECK(sc.literal(':'));
    sc.trim();
    ZV_TRY(f.second, sc.number(1, 2));
    if (!sc.s.empty() && sc.s.front() == '.') {
        sc.s.remove_prefix(1);
        ZV_TRY(f.nanosecond, sc.nanosecond());
    }
    sc.trim();
    if (sc.s.empty()) {
        return std::unexpected(DateError::TooShort);
    }
    const char c = sc.s.front();
    if (c == 'Z' || c == 'z') {
        sc.s.remove_prefix(1);
        f.offset = 0;
    } else if (c == 'U' || c == 'u') {
        // OR-ing with 32 lowers ASCII letters, so "UTC", "utc" and "Utc" all match.
        if (sc.s.size() < 3 || (sc.s[1] | 32) != 't' || (sc.s[2] | 32) != 'c') {
            return std::unexpected(DateError::Invalid);
        }
        sc.s.remove_prefix(3);
        f.offset = 0;
    } else {
        // The separator skips any run of colons and white space, so "+0530", "+05:30" and "+05 30"
        // all give 19800 seconds.
        ZV_TRY(f.offset, sc.numeric_offset([](Scan& s) -> std::expected<void, DateError> {
            while (!s.s.empty() && (s.s.front() == ':' || is_space(s.s.front()))) {
                s.s.remove_prefix(1);
            }
            return {};
        }));
    }
    sc.trim();
    if (!sc.s.empty()) {
        return std::unexpected(DateError::TooLong);
    }
    return build(f);
}

// Years 0..9999 get four digits; others get a sign and at least four digits, so -1 becomes "-0001"
// and 10000 "+10000". The fraction is written with 3, 6 or 9 digits: 500000000 ns gives ".500",
// 1000 ns ".000001", 1500 ns ".000001500". A zero offset is "Z"; -19800 seconds is "-05:30", and
// seconds within an offset are not written.
std::string format_rfc3339(const OffsetDateTime& v) {
    char buffer[64];
    std::string out;
    if (v.year >= 0 && v.year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04d", v.year);
    } else {
        std::snprintf(buffer, sizeof buffer, "%+05d", v.year);
    }
    out += buffer;
    std::snprintf(buffer, sizeof buffer, "-%02u-%02uT%02u:%02u:%02u", unsigned{v.month},
                  unsigned{v.day}, unsigned{v.hour}, unsigned{v.minute}, unsigned{v.second});
    out += buffer;
    if (v.nanosecond != 0) {
        if (v.nanosecond % 1000000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03u", v.nanosecond / 1000000);
        } else if (v.nanosecond % 1000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06u", v.nanosecond / 1000);
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09u", v.nanosecond);
        }
        out += buffer;
    }
    if (v.offset_seconds == 0) {
        out += 'Z';
    } else {
        const int magnitude = v.offset_seconds < 0 ? -v.offset_seconds : v.offset_seconds;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", v.offset_seconds < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60);
        out += buffer;
    }
    return out;
}

namespace {

// Only a JSON string is parsed; another kind fails with the invalid-type error, and a parse
// failure becomes the error message through date_error_text.
template <class Parse>
OffsetDateTime read_date(Reader& r, Parse parse) {
    if (r.peek() != Kind::String) {
        r.invalid_type("an RFC 3339 formatted date and time string");
    }
    const auto result = parse(r.string());
    if (!result) {
        r.fail(std::string(date_error_text(result.error())));
    }
    return *result;
}

}  // namespace

// The strict form with its two repairs.
OffsetDateTime read_version_date(Reader& r) {
    return read_date(r, parse_version_date);
}
// The lenient form, for white space, short fields, wide years and "UTC".
OffsetDateTime read_lenient_date(Reader& r) {
    return read_date(r, parse_lenient_date);
}
// The year rules of format_rfc3339 apply here too: parse_rfc3339 reads back only years 0..9999,
// while parse_lenient_date also takes the signed wider form.
void write_date(Writer& w, const OffsetDateTime& value) {
    w.string(format_rfc3339(value));
}

}  // namespace zolvantia::json
