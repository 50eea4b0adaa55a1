#pragma once

// Copying bytes from a file outside a folder handle to a file below it.

#include <string>
#include <string_view>

#include "platform/dir.hpp"

namespace tessarine::detail {

// Copies the file at `source` to `name` below `dir` (created or truncated). Answers 0,
// or the errno of the first failure.
int copy_into(const std::filesystem::path& source, const zolvantia::platform::Dir& dir,
              std::string_view name);

// The folder part and the last component of a relative name ("a/b/c" gives "a/b", "c").
std::pair<std::string_view, std::string_view> split_parent(std::string_view name);

}  // namespace tessarine::detail
