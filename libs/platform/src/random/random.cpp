/*
 * Fills the buffer from the kernel's random source. It retries after EINTR and keeps going after
 * short reads until every byte is filled.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace zolvantia::platform {

Result<void> random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error("getrandom", ""));
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace zolvantia::platform
