#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// A child process and a process descriptor of it, through which it is watched
// and, when it must, killed. Dropping the object leaves the process running.
class Process {
  public:
    Process(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    pid_t pid() const { return pid_; }
    // Whether the process has ended, without waiting.
    Result<bool> has_ended() const;
    // Kills the process at once.
    Result<void> terminate() const;
    // Waits for the end of the process and collects it; gives its exit code, or
    // 128 plus the signal that ended it.
    Result<int> wait() const;

  private:
    pid_t pid_;
    UniqueFd pidfd_;
};

struct SpawnOptions {
    // The arguments after the program's own path.
    std::vector<std::string> arguments{};
    // The child's working folder; ours when empty.
    std::filesystem::path working_folder{};
    // Names of environment variables the child does not get.
    std::vector<std::string> removed_variables{};
};

// Starts `program` in a session of its own, with the null device as standard
// input, output and error, no descriptor of ours but those three and an empty
// signal mask; the environment (less `removed_variables`) and, unless one is
// given, the working folder are inherited.
Result<Process> spawn_process(const std::filesystem::path& program,
                              const SpawnOptions& options = {});

// Whether any process visible to us runs the file with this device and inode
// number as its program.
Result<bool> program_is_running(std::uint64_t device, std::uint64_t inode);

}  // namespace zolvantia::platform
