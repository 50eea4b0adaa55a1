#pragma once

// Path resolution below a folder descriptor, shared by the folder-handle code.

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform::detail {

EntryKind kind_of_mode(unsigned mode);

// The components of a relative path: "" and "." are dropped, ".." and a
// leading "/" are refused.
Result<std::vector<std::string_view>> split_relative(std::string_view path);

// Opens `path` below `dirfd` with `flags` (O_CLOEXEC and O_NOFOLLOW are added),
// never following a link at any component.
Result<UniqueFd> open_beneath(int dirfd, std::string_view path, int flags, unsigned mode = 0);

// The folder that holds the last component of `path`, opened O_PATH, and that
// component's name. A path that names the folder itself has no last component.
struct Parent {
    UniqueFd fd;
    std::string leaf;
};
Result<Parent> open_parent(int dirfd, std::string_view path);

}  // namespace zolvantia::platform::detail
