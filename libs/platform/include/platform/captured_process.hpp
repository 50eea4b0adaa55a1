#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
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

// Appends what the pipe holds now to `out`; false once the write end is closed and the
// pipe is empty (or on a read error).
bool drain_pipe(const UniqueFd& pipe, std::string& out);

}  // namespace zolvantia::platform
