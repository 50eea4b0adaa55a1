#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::json {

class Reader;
class Writer;

// A SHA-1 digest as the documents carry it: 20 bytes, written as 40
// hexadecimal digits (either case when read, lower case when written).
// It reads as the 20 bytes themselves (index, data, size, iteration), so the documents
// and the download engine share one digest type.
struct Sha1 {
    std::array<std::uint8_t, 20> bytes{};
    bool operator==(const Sha1&) const = default;

    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes[i]; }
    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return 20; }
    std::uint8_t* begin() { return bytes.data(); }
    std::uint8_t* end() { return bytes.data() + 20; }
    const std::uint8_t* begin() const { return bytes.data(); }
    const std::uint8_t* end() const { return bytes.data() + 20; }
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

// Digests key hash maps on all 20 bytes: documents may hold many digests that agree on
// a long prefix, and a key on part of one would put them all in one bucket.
template <>
struct std::hash<zolvantia::json::Sha1> {
    std::size_t operator()(const zolvantia::json::Sha1& digest) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }
};
