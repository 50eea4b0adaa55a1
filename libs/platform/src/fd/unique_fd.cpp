/*
 * Replaces the held descriptor, closing the old one unless it is the same.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace zolvantia::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace zolvantia::platform
