/*
 * Starts the launcher as a detached child and follows it through a Linux pidfd. start_process
 * spawns the program with its standard streams on /dev/null, no inherited descriptors above 2, an
 * empty signal mask and a new session, then opens a pidfd for the child. LauncherProcess uses that
 * descriptor to poll for exit, send SIGKILL, and reap the child for its exit code.
 * program_is_running separately scans /proc for any process whose executable is a given file.
 */
#include "launcher-core/updater/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dir.hpp"

extern char** environ;

namespace zolvantia::core {
namespace {

std::unexpected<CoreError> os_failure(int code) {
    return std::unexpected(CoreError::io_os(code));
}

// RAII for the spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t value;
    SpawnActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
};
struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

}  // namespace

// Polls with a zero timeout, so it never blocks; a pidfd becomes readable once its process has
// exited. EINTR retries.
Result<bool> LauncherProcess::has_ended() const {
    pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        int n = ::poll(&p, 1, 0);
        if (n >= 0) {
            return n > 0;
        }
        if (errno != EINTR) {
            return os_failure(errno);
        }
    }
}

// ESRCH means the process is already gone, so calling this after the child has ended still
// succeeds.
Result<void> LauncherProcess::terminate() const {
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 &&
        errno != ESRCH) {
        return os_failure(errno);
    }
    return {};
}

// Blocks until the child exits and reaps it. A normal exit gives its status; a death by signal
// gives 128 plus the signal number, so a child killed by terminate yields 137.
Result<int> LauncherProcess::wait() const {
    for (;;) {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                     WEXITED) == 0) {
            return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        }
        if (errno != EINTR) {
            return os_failure(errno);
        }
    }
}

Result<LauncherProcess> start_process(const std::filesystem::path& executable) {
    SpawnActions actions;
    SpawnAttributes attributes;
    // Descriptors 0, 1 and 2 are reopened on /dev/null in the child, so the launcher never reads
    // from or writes to the updater's terminal.
    if (int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
        rc != 0) {
        return os_failure(rc);
    }
    for (int fd : {1, 2}) {
        if (int rc = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null", O_WRONLY, 0);
            rc != 0) {
            return os_failure(rc);
        }
    }
    // Every descriptor of ours is close-on-exec already; this also covers any
    // a library opened without it, so no lock file can outlive us in a child.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) {
        return os_failure(rc);
    }
    // With an empty mask and its own session, the child does not inherit signals blocked by the
    // updater and is not in the updater's process group or terminal session.
    sigset_t none;
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigmask(&attributes.value, &none); rc != 0) {
        return os_failure(rc);
    }
    if (int rc = posix_spawnattr_setflags(&attributes.value,
                                          POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        rc != 0) {
        return os_failure(rc);
    }
    const std::string program = executable.string();
    // The only argument is the program path itself; the environment is passed through unchanged.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (int rc =
            posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv, environ);
        rc != 0) {
        return os_failure(rc);
    }
    // Our unreaped child keeps its id, so the descriptor names this very process.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        // errno is saved before kill and waitpid can change it. The child is killed and reaped so
        // neither an untracked process nor a zombie is left behind.
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return os_failure(code);
    }
    ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
    return LauncherProcess(pid, platform::UniqueFd(static_cast<int>(pidfd)));
}

// Reads the /proc listing once; only all-digit names are processes. The first one whose exe link
// resolves to the same device and inode gives true.
Result<bool> program_is_running(std::uint64_t device, std::uint64_t inode) {
    auto proc = platform::Dir::open("/proc");
    if (!proc) {
        return os_failure(proc.error().code());
    }
    auto entries = proc->list();
    if (!entries) {
        return os_failure(entries.error().code());
    }
    for (const auto& entry : *entries) {
        if (entry.name.empty() || entry.name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Following the "exe" link gives the program file itself; processes of
        // other users, kernel threads and ended ones cannot be looked at and
        // are not ours to find.
        struct stat st {};
        const std::string link = entry.name + "/exe";
        if (::fstatat(proc->fd(), link.c_str(), &st, 0) != 0) {
            continue;
        }
        if (static_cast<std::uint64_t>(st.st_dev) == device &&
            static_cast<std::uint64_t>(st.st_ino) == inode) {
            return true;
        }
    }
    return false;
}

}  // namespace zolvantia::core
