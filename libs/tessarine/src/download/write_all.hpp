#pragma once

// Writing a whole buffer to a file descriptor. Private to the library.

#include <cstddef>

namespace tessarine {

// Writes all `size` bytes, again after an interruption. On failure it returns
// false with the error number in `error` (EIO when the system wrote nothing).
bool write_all(int fd, const char* data, std::size_t size, int& error);

}  // namespace tessarine
