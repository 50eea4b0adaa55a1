#pragma once

// What every benchmark needs around its work: large files no cache or file
// system can shortcut, and wall-clock seconds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/unique_fd.hpp"

namespace zolvantia::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A new file of `bytes` pseudo-random bytes (xorshift64, one stream per seed).
// False when it exists already or a write fails.
inline bool write_random_file(const std::filesystem::path& path, std::uint64_t bytes,
                              std::uint64_t seed = 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    platform::UniqueFd file(fd);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ (seed * 0x2545f4914f6cdd1dull);
    while (bytes > 0) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::size_t chunk = std::min<std::uint64_t>(bytes, block.size() * sizeof block[0]);
        const char* data = reinterpret_cast<const char*>(block.data());
        std::size_t done = 0;
        while (done < chunk) {
            ssize_t n = ::write(fd, data + done, chunk - done);
            if (n < 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        bytes -= chunk;
    }
    return true;
}

}  // namespace zolvantia::bench
