#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessarine::test {

// What a failed read reports, split so that tests can check the path and the
// message apart from the reader's position.
struct Failure {
    std::string path;
    std::string message;
    std::string text;
};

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
        const auto& error = result.error();
        return std::unexpected(Failure{error.path_text(), error.message(), error.text()});
    }
    return std::move(*result);
}

template <class T>
void expect_failure(const std::expected<T, Failure>& result, std::string_view path,
                    std::string_view message) {
    ASSERT_FALSE(result.has_value()) << "read succeeded";
    EXPECT_EQ(result.error().path, path) << result.error().text;
    EXPECT_EQ(result.error().message, message) << result.error().text;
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
