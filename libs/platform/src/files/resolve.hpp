#pragma once

// Path resolution below a folder descriptor, shared by the folder-handle code.

#include <sys/stat.h>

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

// Whether a lookup below a folder may pass into another mount. Below a folder
// of ours a mount point leads elsewhere as a link does and is refused like one
// (a rename across it could not work either); only the walk from "/" through
// the system's own folders passes mount points.
enum class Mounts { refuse, cross };

// Opens `path` below `dirfd` with `flags` (O_CLOEXEC and O_NOFOLLOW are added),
// never following a link at any component. Errors name `shown` when it is
// given, else `path`.
Result<UniqueFd> open_beneath(int dirfd, std::string_view path, int flags, unsigned mode = 0,
                              Mounts mounts = Mounts::refuse, std::string_view shown = {});

// The folder that holds the last component of `path`, opened O_PATH, and that
// component's name. A path that names the folder itself has no last component.
struct Parent {
    UniqueFd fd;
    std::string leaf;
};
Result<Parent> open_parent(int dirfd, std::string_view path, Mounts mounts = Mounts::refuse);

// statx of `name` below `dirfd` (the descriptor itself with AT_EMPTY_PATH and
// ""), asking for the mount it lies on as well; 0 or the errno.
int read_statx(int dirfd, const char* name, int at_flags, struct statx& out);

Stat to_stat(const struct statx& st);

// Whether an entry of the type bits `mode` may be opened by a reader of regular
// files (and of folders, when `folders`). A pipe may wait for a writer and a
// device may act on its open: neither is ever opened to learn what it is.
bool may_open(unsigned mode, bool folders);

// Finishes an open made with O_NONBLOCK after the entry was looked at: what `fd`
// opened must be of a kind that may_open allows and, when `looked` is given, the
// very entry looked at (same device and inode); the descriptor is then made
// blocking again. A kind refused is Error::wrong_kind at `path`; another entry of
// an allowed kind (swapped in meanwhile) is ESTALE. `opened`, when given, gets
// the opened entry's metadata.
Result<UniqueFd> settle_opened(UniqueFd fd, const struct statx* looked, bool folders,
                               std::string_view path, struct statx* opened = nullptr);

// Whether two entries lie on different mounts: by mount id where the kernel
// tells it, else (folders only) by device, which misses a bind mount of the
// same file system.
bool on_other_mount(const struct statx& a, const struct statx& b);

}  // namespace zolvantia::platform::detail
