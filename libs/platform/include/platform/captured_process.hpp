#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "platform/stop_signal.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// Which of a child's output streams come back through pipes; the others go to
// the null device.
struct CapturedStreams {
    bool output = false;
    bool error = false;
};

// A child whose output comes back through pipes.
struct CapturedProcess {
    Process process;
    // The read ends, non-blocking (not open for a stream that is not captured):
    // read them while the child runs, so that a child that writes much never
    // blocks on a full pipe.
    UniqueFd output;
    UniqueFd error_output;
};

// Starts `program` as spawn_process does (own session, the null device as
// standard input, no descriptor of ours, `options`), with the streams named in
// `streams` into pipes.
Result<CapturedProcess> spawn_capturing(const std::filesystem::path& program,
                                        const SpawnOptions& options, CapturedStreams streams);

// What a wait keeps of one captured stream: its first `keep` bytes, or with
// `tail` its last ones (at least `keep` of them when the stream had that many,
// at most twice as many, for the caller to cut where it likes). The rest is
// read and dropped.
struct StreamCapture {
    std::string text;
    std::size_t keep = 64 * 1024;
    bool tail = false;
};

struct WaitLimits {
    // Raised when the launcher closes. The caller holds a StopSignal::Waiting of
    // it from before the child started.
    StopSignal* stop = nullptr;
    // When the child must have ended; none: however long it runs.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// How a waited-for child ended.
struct ChildEnd {
    enum class How {
        exited,     // by itself
        timed_out,  // killed at the deadline
        stopped,    // killed because the stop signal was raised
    };
    How how = How::exited;
    // Its exit code, or 128 plus the signal that ended it.
    int code = 0;
};

// The one wait for a child of ours: reads its captured streams into `output`
// and `error` (either may be null when not captured) while it runs, and
// collects it once it has ended. A child that closes its streams and goes on
// running is still waited for, up to the deadline; one that leaves a stream
// open to a child of its own is not waited past its own end. At the deadline,
// or when `stop` is raised, the child and the process group it leads are
// killed and collected, and the answer says which came first.
Result<ChildEnd> wait_capturing(const CapturedProcess& child, StreamCapture* output,
                                StreamCapture* error, const WaitLimits& limits = {});

}  // namespace zolvantia::platform
