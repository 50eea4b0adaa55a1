#pragma once

// Forked children for tests of what one process holds against another (locks).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zolvantia::testsupport {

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
