#pragma once

// Children of tests: forked ones for what one process holds against another
// (locks), and the test binary started again for what needs a process of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zolvantia::testsupport {

// Starts this test binary again: `arguments` after its own path (a --gtest_filter,
// say), `environment` ("NAME=value") added to ours, a name given there taking the
// place of ours. Answers the child's process id, or -1 when it could not start.
inline pid_t start_this_binary(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
    std::vector<std::string> texts = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& given : environment) {
            replaced = replaced || given.starts_with(name);
        }
        if (!replaced) {
            texts.emplace_back(entry);
        }
    }
    std::vector<char*> env;
    for (auto& text : texts) {
        env.push_back(text.data());
    }
    env.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {program.data()};
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) {
        return -1;
    }
    return pid;
}

// Runs `body` in a forked child that exits with what it answers; gives that exit
// code, or -1 when the child did not exit.
template <class Body>
int exit_code_in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A forked child that keeps what `acquire` answers until it is killed. `acquire`
// answers something that tests true when it holds (a Result, a pointer).
class HoldingChild {
  public:
    template <class Acquire>
    explicit HoldingChild(Acquire acquire) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            auto held = acquire();
            const char byte = held ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    ~HoldingChild() { kill(); }

    // Whether the child got hold of it.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

    // Kills the child and waits for its end.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace zolvantia::testsupport
