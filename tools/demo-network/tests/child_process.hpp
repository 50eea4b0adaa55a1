/*
 * Spawns a program with its standard output sent into a pipe, so a test can scan that output for a
 * line with a given prefix and then stop the program and read its exit status, with each wait
 * bounded by testsupport::patience. The constructor creates the pipe and starts the child;
 * wait_for_line reads into buffer_, which keeps any unfinished line between calls; stop_with reaps
 * the child and clears pid_. Whatever child is still unreaped at destruction is killed with
 * SIGKILL and reaped, and the read end is closed.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/patience.hpp"

extern char** environ;

namespace zolvantia::demo {

// A child process whose standard output the test reads line by line.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child, except for the copy dup2 places on its
        // standard output, which does not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& arg : args) {
            // posix_spawn takes a non-const argv; the strings stay owned by args, which outlives
            // the call.
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // argv[0] is used as a path as given, since posix_spawn does not search PATH; standard
        // input and error are inherited unchanged.
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With the parent's write end closed, the child holds the only writer, so read returns 0
        // once the child closes its output or exits.
        out_ = fds[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn");
        }
    }
    // Only a child not yet reaped by stop_with is killed here, and waitpid keeps it from lingering
    // as a zombie.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line that starts with `prefix`, or nothing at the end of the
    // output (or when the child is stuck).
    std::optional<std::string> wait_for_line(std::string_view prefix) {
        // One deadline covers the whole call, however many reads it takes.
        const auto limit = testsupport::patience;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Each complete line is removed from the buffer whether it matches or not, so skipped
            // lines are gone for later calls too.
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
            // A used-up deadline, a timeout or a poll error all give nullopt.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            // End of output (the child exited or closed it) or a read error ends the search with
            // nothing.
            if (n <= 0) {
                return std::nullopt;
            }
            // A trailing partial line stays in buffer_ until its newline arrives.
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status after `signal` (0: none, only wait), or nothing when it is
    // stuck.
    std::optional<int> stop_with(int signal) {
        const auto limit = testsupport::patience;
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // A normal exit gives its code; death by a signal gives 128 plus the signal
                // number, so SIGTERM (15) reports 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On timeout pid_ stays set, so the destructor still kills and reaps the child.
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }

  private:
    // -1 means there is no child left to kill.
    pid_t pid_ = -1;
    int out_ = -1;
    // Bytes already read from the pipe but not yet split into lines.
    std::string buffer_;
};

}  // namespace zolvantia::demo
