#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/content.hpp"
#include "json/reader.hpp"

namespace zolvantia::json {

// Value readers: each reads one value at the reader's position and throws a
// DocumentError (without path; the record layer adds it) when the value does
// not fit. Expected texts are those of the type errors.

// A JSON string ("a string").
std::string read_string(Reader& r);
// true or false ("a boolean").
bool read_bool(Reader& r);
// Unsigned integers written without sign, fraction or exponent. Out of range
// (or negative) is the invalid-value error, any other kind (a float, a
// string) the invalid-type error, with the expected texts "u8", "u32", "u64".
std::uint8_t read_u8(Reader& r);
std::uint32_t read_u32(Reader& r);
std::uint64_t read_u64(Reader& r);

// "unknown variant `x`, expected one of `a`, `b`, `c`" and its shorter forms.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names);
// "unknown field `x`, expected one of ..." for records that refuse unknown keys.
std::string unknown_field_message(std::string_view found, std::span<const std::string_view> names);

// An enumeration written as one of its texts (or as an object whose only key
// is the text and whose value is null). Gives the index of the text in
// `names`. From a stream, a value of another kind fails with "expected
// value"; from content, with the invalid-type error "string or map".
std::size_t read_variant(Reader& r, std::span<const std::string_view> names);
// An enumeration read as an identifier: a string only; another kind fails
// with the invalid-type error expecting "variant identifier".
std::size_t read_variant_identifier(Reader& r, std::span<const std::string_view> names);

// Hook for texts that are parsed further (a Maven coordinate, a pattern): the
// value must be a string (else the invalid-type error with `expected`); the
// parser gives the value or the message of the failure, which becomes the
// error's message as it is.
template <class Parse>
auto read_parsed_string(Reader& r, std::string_view expected, Parse&& parse) {
    if (r.peek() != Kind::String) {
        r.invalid_type(expected);
    }
    auto result = std::invoke(std::forward<Parse>(parse), r.string());
    if (!result) {
        r.fail(std::string(result.error()));
    }
    return std::move(*result);
}

// A value without a tag, tried against several alternatives in order. The
// value is collected first (using the nesting budget), then each alternative
// reads it from a content reader; the first that succeeds gives the result.
// When none does: "data did not match any variant of untagged enum <name>".
template <class T, class... Alternatives>
T read_untagged(Reader& r, std::string_view name, Alternatives&&... alternatives) {
    const Content content = r.collect();
    std::optional<T> result;
    auto attempt = [&](auto& alternative) {
        if (result) {
            return;
        }
        Reader cr(content);
        try {
            result.emplace(std::invoke(alternative, cr));
        } catch (const DocumentError&) {
        }
    };
    (attempt(alternatives), ...);
    if (!result) {
        r.fail("data did not match any variant of untagged enum " + std::string(name));
    }
    return std::move(*result);
}

// A value tagged inside itself: an object whose key `tag_key` names the
// variant (read as an identifier), or an array whose first element does.
// The other entries (or elements) are collected, in order, into `rest`; read
// the variant from a Reader over it. A repeated tag fails with the
// duplicate-field error, a missing one with the missing-field error; other
// kinds fail with the invalid-type error expecting `expecting` (for example
// "internally tagged enum JvmManifestFile").
struct Tagged {
    std::size_t variant = 0;
    Content rest;
};
Tagged read_tagged(Reader& r, std::string_view tag_key, std::span<const std::string_view> names,
                   std::string_view expecting);

}  // namespace zolvantia::json
