/*
 * Writes a buffer to a descriptor through repeated partial writes, retrying after EINTR, and
 * reports how many bytes got through even when it fails.
 */
#include "download/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessarine {

bool write_all(int fd, const char* data, std::size_t size, int& error, std::size_t* written) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            ok = false;
            break;
        }
        // A write that reports zero bytes would leave `done` unchanged and repeat forever, so it
        // ends the loop as an EIO failure.
        if (n == 0) {
            error = EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

}  // namespace tessarine
