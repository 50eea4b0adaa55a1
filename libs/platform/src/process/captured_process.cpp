#include "platform/captured_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/child_attributes.hpp"

extern char** environ;

namespace zolvantia::platform {

namespace {

struct Actions {
    posix_spawn_file_actions_t value;
    Actions() { posix_spawn_file_actions_init(&value); }
    ~Actions() { posix_spawn_file_actions_destroy(&value); }
};

struct Attributes {
    posix_spawnattr_t value;
    Attributes() { posix_spawnattr_init(&value); }
    ~Attributes() { posix_spawnattr_destroy(&value); }
};

}  // namespace

namespace {

bool is_removed_variable(const char* entry, const std::vector<std::string>& removed) {
    const std::string_view text(entry);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const auto& variable : removed) {
        if (name == variable) {
            return true;
        }
    }
    return false;
}

// `captured` is the stream (1 or 2) that goes into the pipe; the other one
// goes to the null device.
Result<CapturedProcess> spawn_captured(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments, int captured,
                                       const std::vector<std::string>& removed_variables) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(last_error("pipe2", program.native()));
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    Actions actions;
    Attributes attributes;
    int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&actions.value, 3 - captured, "/dev/null", O_WRONLY,
                                              0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions.value, write_end.get(), captured);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    }
    if (rc == 0) {
        rc = set_child_attributes(attributes.value);
    }
    if (rc != 0) {
        return std::unexpected(Error::system(rc, "posix_spawn", program.native()));
    }
    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_removed_variable(*entry, removed_variables)) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), &actions.value, &attributes.value, argv.data(),
                     envp.data());
    if (rc != 0) {
        return std::unexpected(Error::system(rc, "posix_spawn", program.native()));
    }
    write_end.reset();
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(Error::system(code, "pidfd_open", program.native()));
    }
    ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    return CapturedProcess{Process(pid, UniqueFd(static_cast<int>(pidfd))), std::move(read_end)};
}

}  // namespace

Result<CapturedProcess> spawn_capturing_stderr(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
    return spawn_captured(program, arguments, 2, {});
}

Result<CapturedProcess> spawn_capturing_stdout(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& removed_variables) {
    return spawn_captured(program, arguments, 1, removed_variables);
}

Result<std::optional<int>> wait_capturing(const CapturedProcess& child, std::string& out,
                                          std::size_t keep, const StopSignal* stop) {
    auto drain = [&] {
        const bool open = drain_pipe(child.error_output, out);
        if (out.size() > keep) {
            out.resize(keep);
        }
        return open;
    };
    auto killed = [&]() -> Result<std::optional<int>> {
        (void)child.process.terminate();
        if (auto collected = child.process.wait(); !collected) {
            return std::unexpected(collected.error());
        }
        return std::nullopt;
    };
    bool open = true;
    for (;;) {
        if (stop != nullptr && stop->raised()) {
            return killed();
        }
        pollfd watched[3] = {
            {.fd = child.process.descriptor(), .events = POLLIN, .revents = 0},
            {.fd = open ? child.error_output.get() : -1, .events = POLLIN, .revents = 0},
            {.fd = stop != nullptr ? stop->fd() : -1, .events = POLLIN, .revents = 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            (void)killed();
            return std::unexpected(Error::system(code, "poll", "process"));
        }
        if (watched[2].revents != 0) {
            return killed();
        }
        if (watched[1].revents != 0) {
            open = drain();
        }
        if (watched[0].revents != 0) {
            break;
        }
    }
    // What the child wrote before it ended is in the pipe by now.
    if (open) {
        (void)drain();
    }
    auto code = child.process.wait();
    if (!code) {
        return std::unexpected(code.error());
    }
    return *code;
}

bool drain_pipe(const UniqueFd& pipe, std::string& out) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace zolvantia::platform
