#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::json {

class Reader;
class Writer;

// A SHA-1 digest as the documents carry it: 20 bytes, written as 40
// hexadecimal digits (either case when read, lower case when written).
struct Sha1 {
    std::array<std::uint8_t, 20> bytes{};
    bool operator==(const Sha1&) const = default;
};

// Exactly 40 hexadecimal digits, nothing trimmed; none otherwise.
std::optional<Sha1> parse_sha1_hex(std::string_view text);
// 40 lower-case digits.
std::string sha1_hex(const Sha1& digest);
// Writes the digest as one JSON string of 40 lower-case digits.
void write_sha1_hex(Writer& w, const Sha1& digest);
// A JSON string holding the digest: another kind fails with the invalid-type
// error expecting "a bytes string (40 hex characters)", a bad text with
// "invalid bytes string (40 hex characters)".
Sha1 read_sha1(Reader& r);

}  // namespace zolvantia::json
