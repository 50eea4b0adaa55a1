#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "launcher-core/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::core {

// A process the updater started: its id and a process descriptor, through
// which it is watched and, when it must, killed. Dropping the object leaves
// the process running.
class LauncherProcess {
  public:
    LauncherProcess(pid_t pid, platform::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    pid_t pid() const { return pid_; }
    // Whether the process has ended, without waiting.
    Result<bool> has_ended() const;
    // Kills the process at once.
    Result<void> terminate() const;
    // Waits for the end of the process and collects it; gives its exit code,
    // or 128 plus the signal that ended it.
    Result<int> wait() const;

  private:
    pid_t pid_;
    platform::UniqueFd pidfd_;
};

// Starts `executable` with no arguments, in a session of its own, with the
// null device as standard input, output and error and no descriptor of ours
// but those three; environment and working folder are inherited.
Result<LauncherProcess> start_process(const std::filesystem::path& executable);

// Whether any process visible to us runs the file with this device and inode
// number as its program.
Result<bool> program_is_running(std::uint64_t device, std::uint64_t inode);

}  // namespace zolvantia::core
