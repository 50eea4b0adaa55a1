#pragma once

#include <string_view>

#include "platform/dir.hpp"
#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// An exclusive flock held on an open file. The lock is released when the object
// goes away (or the process ends); the descriptor is O_CLOEXEC, so a child
// process never keeps it alive.
class LockFile {
  public:
    // Takes the lock on `fd` without waiting. When another holder has it the
    // error is busy() (EWOULDBLOCK); the descriptor is closed on every failure.
    static Result<LockFile> try_lock(UniqueFd fd);

    LockFile(LockFile&&) = default;
    LockFile& operator=(LockFile&&) = default;

    const UniqueFd& fd() const { return fd_; }
    // Releases the lock now by closing the descriptor.
    void release() { fd_.reset(); }

  private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Opens (creating when missing, never truncating) `path` below `dir` for
// reading and writing and takes the lock on it without waiting.
Result<LockFile> lock_file(const Dir& dir, std::string_view path);

}  // namespace zolvantia::platform
