#pragma once

// Reading a file descriptor to its end. Private to the library.

#include <cstddef>
#include <optional>
#include <string>

namespace tessarine {

// Everything left to read from `fd`, again after an interruption; none when a read
// fails. `size_hint`, the bytes expected, sizes the first buffer: with the right one
// a file takes one read, and one more that finds its end.
std::optional<std::string> read_to_end(int fd, std::size_t size_hint);

}  // namespace tessarine
