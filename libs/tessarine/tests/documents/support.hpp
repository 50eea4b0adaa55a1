/*
 * Helpers shared by the document tests: split converts a reader's DocumentError result into a
 * Failure result through failure_of, write_file and read_file move raw bytes to and from a path in
 * binary mode, and the digests feed the fixtures.
 */
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../common/read_failure.hpp"
#include "json/document_error.hpp"

namespace tessarine::test {

template <class T>
std::expected<T, Failure> split(std::expected<T, zolvantia::json::DocumentError> result) {
    if (!result) {
        return std::unexpected(failure_of(result.error()));
    }
    // Moves the value out of the by-value result.
    return std::move(*result);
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
