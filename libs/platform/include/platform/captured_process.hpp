#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "platform/stop_signal.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// A child whose standard error comes back through a pipe.
struct CapturedProcess {
    Process process;
    // The pipe's read end, non-blocking: read it while the child runs, so that a
    // child that writes much never blocks on a full pipe.
    UniqueFd error_output;
};

// Starts `program` with `arguments` like spawn_process (own session, null device as
// standard input and output, no descriptor of ours), its standard error into a pipe.
Result<CapturedProcess> spawn_capturing_stderr(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// The same with standard output into the pipe and standard error to the null
// device, and without the environment variables named in `removed_variables`.
// The pipe is `error_output`.
Result<CapturedProcess> spawn_capturing_stdout(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& removed_variables);

// Reads the child's pipe into `out` (its first `keep` bytes; the rest is read and
// dropped) until the child has ended, then collects it and gives its exit code
// (as Process::wait). A child that closes the pipe and goes on running is waited
// for; one that leaves the pipe open to a child of its own is not waited past its
// end. When `stop` is raised first, the child is killed and collected and the
// answer is nothing. The caller holds a StopSignal::Waiting of `stop` from before
// the child started.
Result<std::optional<int>> wait_capturing(const CapturedProcess& child, std::string& out,
                                          std::size_t keep, const StopSignal* stop);

// Appends what the pipe holds now to `out`; false once the write end is closed and the
// pipe is empty (or on a read error).
bool drain_pipe(const UniqueFd& pipe, std::string& out);

}  // namespace zolvantia::platform
