#pragma once

// Small text forms shared by the account code: unpadded base64url, the
// one-time values of the Discord sign-in, query fields and reader failures that
// never quote a value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/document.hpp"
#include "json/document_error.hpp"
#include "json/record.hpp"
#include "launcher-core/error.hpp"

namespace zolvantia::core::account_text {

// RFC 4648 base64url without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// Exactly 43 characters of A-Z, a-z, 0-9, "-" and "_": the form of a flow id, a
// hand-off code, a page key and a nonce.
bool is_token43(std::string_view text);

// A query read as form fields: split at "&", empty pieces skipped, name and value
// split at the first "=", "+" read as a space, percent escapes decoded.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query);

// "<record> <path> at line L column C", with the reader's message only when it
// quotes nothing: a reply may hold a token, and a token never reaches a detail.
std::string safe_detail(std::string_view record, const json::DocumentError& error);

// One whole document read by `object` when it is an object and by `array` (the
// same fields, every one required) when it is an array, so that the array form
// holds exactly the declared values. Failures are Json with a safe detail.
template <class T>
Result<T> read_two_forms(std::string_view name, std::string_view text,
                         const json::Record<T>& object, const json::Record<T>& array) {
    auto read = json::capture([&] {
        json::Reader r(text);
        T value = r.peek() == json::Kind::Array ? array.read(r) : object.read(r);
        r.finish();
        return value;
    });
    if (!read) {
        return std::unexpected(CoreError::json(safe_detail(name, read.error())));
    }
    return std::move(*read);
}

// Random bytes from the system; a failure is an input-output error.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

}  // namespace zolvantia::core::account_text
