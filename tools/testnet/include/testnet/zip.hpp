#pragma once

// ZIP archives made by tests: jars with stored or zstd-compressed entries, written byte
// for byte so that a fixture holds exactly the entries and names a test needs (names
// that leave their folder included).

#include <string>
#include <vector>

namespace zolvantia::testnet {

struct ZipEntry {
    enum class Method { stored, zstd };
    std::string name;
    std::string data;
    Method method = Method::stored;
};

// The archive's bytes: local headers and data in order, then the central directory.
// Throws std::runtime_error when zstd compression fails.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace zolvantia::testnet
