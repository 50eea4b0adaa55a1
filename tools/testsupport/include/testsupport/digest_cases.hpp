#pragma once

// For tests of file digests: files whose sizes sit on either side of a 128 KiB read
// buffer, and a check run by several threads at once.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zolvantia::testsupport {

// Writes files named "0", "1", ... into `folder`: empty, one byte, one 128 KiB buffer
// exactly, one byte past it, and several buffers. Returns their contents in order.
inline std::vector<std::string> write_buffer_edge_files(const std::filesystem::path& folder) {
    const std::size_t sizes[] = {0, 1, 131'072, 131'073, 700'001};
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes;
        for (std::size_t k = 0; k < sizes[i]; ++k) {
            bytes += static_cast<char>((k * 31 + i) % 253);
        }
        std::ofstream(folder / std::to_string(i), std::ios::binary) << bytes;
        bodies.push_back(std::move(bytes));
    }
    return bodies;
}

// Runs `check` on `threads` threads at once, each noting what it found wrong; returns
// all of it.
inline std::vector<std::string> failures_on_threads(
    std::size_t threads, const std::function<void(std::vector<std::string>&)>& check) {
    std::vector<std::vector<std::string>> found(threads);
    {
        std::vector<std::jthread> running;
        for (auto& failures : found) {
            running.emplace_back([&] { check(failures); });
        }
    }
    std::vector<std::string> out;
    for (auto& failures : found) {
        out.insert(out.end(), failures.begin(), failures.end());
    }
    return out;
}

}  // namespace zolvantia::testsupport
