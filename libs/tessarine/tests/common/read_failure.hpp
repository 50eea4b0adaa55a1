#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "json/document_error.hpp"

namespace tessarine::test {

// What a failed read reports, split so that a test can check the path and the
// message apart from the reader's position.
struct Failure {
    std::string path;
    std::string message;
    std::string text;
};

inline Failure failure_of(const zolvantia::json::DocumentError& error) {
    return Failure{error.path_text(), error.message(), error.text()};
}

template <class T>
void expect_failure(const std::expected<T, Failure>& result, std::string_view path,
                    std::string_view message) {
    ASSERT_FALSE(result.has_value()) << "read succeeded";
    EXPECT_EQ(result.error().path, path) << result.error().text;
    EXPECT_EQ(result.error().message, message) << result.error().text;
}

}  // namespace tessarine::test
