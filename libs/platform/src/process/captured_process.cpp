#include "platform/captured_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "process/spawn.hpp"

namespace zolvantia::platform {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe(const std::filesystem::path& program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(last_error("pipe2", program.native()));
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Adds `bytes` to what `capture` keeps.
void keep(StreamCapture& capture, std::string_view bytes) {
    if (!capture.tail) {
        if (capture.text.size() < capture.keep) {
            capture.text.append(bytes.substr(0, capture.keep - capture.text.size()));
        }
        return;
    }
    capture.text.append(bytes);
    // Cut now and then, not on every read, so that a chatty child costs no more
    // than a copy per `keep` bytes.
    if (capture.text.size() > 2 * capture.keep) {
        capture.text.erase(0, capture.text.size() - capture.keep);
    }
}

// One captured stream under watch.
struct Watched {
    const UniqueFd& pipe;
    StreamCapture* capture;
    bool open;

    // Reads what the pipe holds, at most `reads` buffers of it, so that a child
    // that never stops writing cannot keep the wait from its limits; afterwards
    // `open` says whether more may come.
    void drain(int reads) {
        char buffer[8192];
        for (int i = 0; i < reads;) {
            const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
            if (n > 0) {
                if (capture != nullptr) {
                    keep(*capture, std::string_view(buffer, static_cast<std::size_t>(n)));
                }
                ++i;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return;
        }
    }
};

// Buffers read from a stream between two looks at the child and its limits.
constexpr int kReadsPerTurn = 8;
// Buffers read after the child's end: what it left in the pipe, and not much
// more of what a child of its own may go on writing there.
constexpr int kReadsAfterEnd = 128;

int poll_timeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

Result<CapturedProcess> spawn_capturing(const std::filesystem::path& program,
                                        const SpawnOptions& options, CapturedStreams streams) {
    std::optional<Pipe> output;
    std::optional<Pipe> error;
    if (streams.output) {
        auto made = make_pipe(program);
        if (!made) {
            return std::unexpected(made.error());
        }
        output.emplace(std::move(*made));
    }
    if (streams.error) {
        auto made = make_pipe(program);
        if (!made) {
            return std::unexpected(made.error());
        }
        error.emplace(std::move(*made));
    }
    auto process = detail::spawn(program, options, output ? output->write.get() : -1,
                                 error ? error->write.get() : -1);
    if (!process) {
        return std::unexpected(process.error());
    }
    CapturedProcess child{std::move(*process), UniqueFd(), UniqueFd()};
    // Only the child writes now: its end of the pipe is all that keeps it open.
    if (output) {
        output->write.reset();
        ::fcntl(output->read.get(), F_SETFL, O_NONBLOCK);
        child.output = std::move(output->read);
    }
    if (error) {
        error->write.reset();
        ::fcntl(error->read.get(), F_SETFL, O_NONBLOCK);
        child.error_output = std::move(error->read);
    }
    return child;
}

Result<ChildEnd> wait_capturing(const CapturedProcess& child, StreamCapture* output,
                                StreamCapture* error, const WaitLimits& limits) {
    Watched streams[2] = {{child.output, output, static_cast<bool>(child.output)},
                          {child.error_output, error, static_cast<bool>(child.error_output)}};
    auto killed = [&](ChildEnd::How how) -> Result<ChildEnd> {
        // Every child of ours leads a session and process group of its own, and
        // until it is collected its id names them: whatever it started in them
        // goes with it.
        ::kill(-child.process.pid(), SIGKILL);
        (void)child.process.terminate();
        auto code = child.process.wait();
        if (!code) {
            return std::unexpected(code.error());
        }
        for (Watched& stream : streams) {
            if (stream.open) {
                stream.drain(kReadsAfterEnd);
            }
        }
        return ChildEnd{.how = how, .code = *code};
    };
    StopSignal* stop = limits.stop;
    for (;;) {
        if (stop != nullptr && stop->raised()) {
            return killed(ChildEnd::How::stopped);
        }
        if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) {
            return killed(ChildEnd::How::timed_out);
        }
        pollfd watched[4] = {
            {.fd = child.process.descriptor(), .events = POLLIN, .revents = 0},
            {.fd = streams[0].open ? streams[0].pipe.get() : -1, .events = POLLIN, .revents = 0},
            {.fd = streams[1].open ? streams[1].pipe.get() : -1, .events = POLLIN, .revents = 0},
            {.fd = stop != nullptr ? stop->fd() : -1, .events = POLLIN, .revents = 0}};
        if (::poll(watched, 4, poll_timeout(limits.deadline)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            (void)killed(ChildEnd::How::stopped);
            return std::unexpected(Error::system(code, "poll", "process"));
        }
        if (watched[3].revents != 0) {
            return killed(ChildEnd::How::stopped);
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i + 1].revents != 0) {
                streams[i].drain(kReadsPerTurn);
            }
        }
        if (watched[0].revents != 0) {
            break;
        }
    }
    // What the child wrote before it ended is in the pipes by now.
    for (Watched& stream : streams) {
        if (stream.open) {
            stream.drain(kReadsAfterEnd);
        }
    }
    auto code = child.process.wait();
    if (!code) {
        return std::unexpected(code.error());
    }
    return ChildEnd{.how = ChildEnd::How::exited, .code = *code};
}

}  // namespace zolvantia::platform
