/*
 * Takes an exclusive, non-waiting flock on a file below a folder, creating the file when it is
 * missing.
 */
#include "platform/lock_file.hpp"

#include <sys/file.h>

#include <cerrno>

namespace zolvantia::platform {

Result<LockFile> LockFile::try_lock(UniqueFd fd) {
    for (;;) {
        // LOCK_NB fails at once when another holds the lock; only an interrupted call is retried.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return LockFile(std::move(fd));
        }
        if (errno != EINTR) {
            return std::unexpected(last_error("lock", ""));
        }
    }
}

Result<LockFile> lock_file(const Dir& dir, std::string_view path) {
    auto fd = dir.open_file(path, OpenMode::read | OpenMode::write | OpenMode::create);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto lock = LockFile::try_lock(std::move(*fd));
    if (!lock) {
        return std::unexpected(Error::system(lock.error().code(), "lock", path));
    }
    return lock;
}

}  // namespace zolvantia::platform
