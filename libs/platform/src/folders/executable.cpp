/*
 * Reads the /proc/self/exe link into a buffer that doubles until the target fits.
 */
#include "platform/executable.hpp"

#include <unistd.h>

#include <string>

namespace zolvantia::platform {

Result<std::filesystem::path> executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::unexpected(last_error("readlink", "/proc/self/exe"));
        }
        // readlink fills the whole buffer when the target may be longer, so only a shorter result
        // is known to be complete.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // maybe cut short: try a larger buffer
    }
}

}  // namespace zolvantia::platform
