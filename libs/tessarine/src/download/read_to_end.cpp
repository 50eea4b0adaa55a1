#include "download/read_to_end.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessarine {

std::optional<std::string> read_to_end(int fd, std::size_t size_hint) {
    // One byte more than the hint, so that the read which finds the end needs no growth.
    std::string text(std::max<std::size_t>(size_hint, 1) + 1, '\0');
    std::size_t at = 0;
    while (true) {
        if (at == text.size()) {
            text.resize(text.size() * 2);
        }
        ssize_t n = ::read(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    text.resize(at);
    return text;
}

}  // namespace tessarine
