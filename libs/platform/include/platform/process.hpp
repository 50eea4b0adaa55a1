#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
    // The process descriptor, readable once the process has ended: for poll
    // beside other descriptors.
    int descriptor() const { return pidfd_.get(); }
    // Whether the process has ended, without waiting.
    Result<bool> has_ended() const;
    // Kills the process at once.
    Result<void> terminate() const;
    // Waits for the end of the process and collects it; gives its exit code, or
    // 128 plus the signal that ended it. Only for a child of ours.
    Result<int> wait() const;
    // Waits at most `limit` for the end of the process, without collecting it;
    // answers whether it has ended. Works for any process, not only children.
    Result<bool> wait_for(std::chrono::milliseconds limit) const;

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

// A process descriptor of a running process that is not necessarily our child;
// nothing when no process has that id. The descriptor names that very process
// from then on, even when its id is later reused.
Result<std::optional<Process>> open_process(pid_t pid);

// The device and inode number of the program file a process runs
// (/proc/PID/exe followed). Read it while a descriptor of the process is held
// and ask afterwards whether the process still runs: only then do the numbers
// belong to that process.
Result<std::pair<std::uint64_t, std::uint64_t>> process_program(pid_t pid);

// Whether any process visible to us runs the file with this device and inode
// number as its program.
Result<bool> program_is_running(std::uint64_t device, std::uint64_t inode);

}  // namespace zolvantia::platform
