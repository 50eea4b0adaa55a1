#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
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

template <class T>
std::expected<T, Failure> split(std::expected<T, zolvantia::json::DocumentError> result) {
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

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Digests used by the fixtures.
inline constexpr std::string_view kSha1A = "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7";
inline constexpr std::string_view kSha1B = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

}  // namespace tessarine::test
