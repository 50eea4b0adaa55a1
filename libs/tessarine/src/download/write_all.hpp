#pragma once

// Writing a whole buffer to a file descriptor. Private to the library.

#include <cstddef>

namespace tessarine {

// Writes all `size` bytes, again after an interruption. On failure it returns
// false with the error number in `error` (EIO when the system wrote nothing).
// `written`, when given, gets the number of bytes that reached the file.
bool write_all(int fd, const char* data, std::size_t size, int& error,
               std::size_t* written = nullptr);

}  // namespace tessarine
