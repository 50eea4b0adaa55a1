#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "../common/read_failure.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessarine::test {

// Reads `text` with one of the library's readers, as a whole document.
template <class Read>
auto read_json(std::string_view text, Read&& read)
    -> std::expected<std::invoke_result_t<Read, zolvantia::json::Reader&>, Failure> {
    auto result = zolvantia::json::capture([&] {
        zolvantia::json::Reader reader(text);
        auto value = read(reader);
        reader.finish();
        return value;
    });
    if (!result) {
        return std::unexpected(failure_of(result.error()));
    }
    return std::move(*result);
}

// What `read` makes of `text`; a failure fails the test and gives an empty value.
template <class Read>
auto read_ok(std::string_view text, Read&& read) {
    auto result = read_json(text, read);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    using Value = typename decltype(result)::value_type;
    return result ? std::move(*result) : Value{};
}

// The compact text that `write` produces.
template <class Write>
std::string write_json(Write&& write) {
    std::string out;
    zolvantia::json::Writer writer(out);
    write(writer);
    writer.flush();
    return out;
}

}  // namespace tessarine::test
