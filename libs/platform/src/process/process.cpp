/*
 * Starts child processes with posix_spawn and follows them through Linux process descriptors
 * (pidfds). detail::spawn gathers the file actions, applies set_child_attributes, filters the
 * environment and opens a pidfd for the new child. Process methods poll, signal and reap the child
 * through that pidfd alone. open_process wraps a pid that already exists. process_program and
 * program_is_running identify a program by the device and inode of /proc/<pid>/exe.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/child_attributes.hpp"
#include "platform/dir.hpp"
#include "process/spawn.hpp"

// The environment of this process. Each child receives these entries, except those whose names are
// removed.
extern char** environ;

namespace zolvantia::platform {
namespace {

std::unexpected<Error> os_failure(int code, std::string_view operation, std::string_view path) {
    return std::unexpected(Error::system(code, operation, path));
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

// Whether the "NAME=value" entry names one of `removed`.
bool is_removed(std::string_view entry, const std::vector<std::string>& removed) {
    // With no '=' in the entry, find gives npos and substr takes the whole entry as the name.
    const std::size_t equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    for (const auto& r : removed) {
        // The comparison is exact and case sensitive.
        if (name == r) {
            return true;
        }
    }
    return false;
}

}  // namespace

int set_child_attributes(posix_spawnattr_t& attributes) {
    // Every bit, not sigfillset: glibc leaves its two internal signals (32 and
    // 33) out of that, and a spawn then starts the child with them ignored.
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    sigset_t none;
    sigemptyset(&none);
    // Every signal goes back to its default action in the child, and the child starts with no
    // signals blocked. Nothing that is ignored or blocked here carries over.
    int rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (rc == 0) {
        // SETSID makes the child the leader of a new session and process group. wait_capturing
        // depends on this when it kills the group through the negated pid.
        rc = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // Returns 0 on success, or the first nonzero error code in the order set.
    return rc;
}

Result<bool> Process::has_ended() const {
    // A pidfd becomes readable once its process has ended. A zero timeout makes this a check that
    // does not block.
    pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        int n = ::poll(&p, 1, 0);
        if (n >= 0) {
            return n > 0;
        }
        if (errno != EINTR) {
            return os_failure(errno, "poll", "process");
        }
    }
}

Result<void> Process::terminate() const {
    // ESRCH means the process is gone already, and that counts as success.
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 &&
        errno != ESRCH) {
        return os_failure(errno, "pidfd_send_signal", "process");
    }
    return {};
}

Result<int> Process::wait() const {
    for (;;) {
        siginfo_t info{};
        // This reaps the child: afterwards the pid is free for the system to reuse.
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                     WEXITED) == 0) {
            // A normal exit gives its status. Any other end gives 128 plus the signal number, so a
            // SIGKILL (9) gives 137.
            return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        }
        if (errno != EINTR) {
            return os_failure(errno, "waitid", "process");
        }
    }
}

Result<bool> Process::wait_for(std::chrono::milliseconds limit) const {
    // The deadline is fixed once, so retries after EINTR do not stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates, so poll may time out slightly before the deadline; a negative
        // remainder is clamped to 0.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            // An early timeout loops and polls again for what is left, rather than reporting that
            // the wait ran out.
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            continue;
        }
        if (errno != EINTR) {
            return os_failure(errno, "poll", "process");
        }
    }
}

Result<std::optional<Process>> open_process(pid_t pid) {
    // A pid of zero or less names no single process. It gives an empty result, not an error.
    if (pid <= 0) {
        return std::optional<Process>();
    }
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        // A process that has already ended and been reaped is an empty result.
        if (errno == ESRCH) {
            return std::optional<Process>();
        }
        return os_failure(errno, "pidfd_open", "process");
    }
    ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
    return std::optional<Process>(Process(pid, UniqueFd(static_cast<int>(pidfd))));
}

Result<std::pair<std::uint64_t, std::uint64_t>> process_program(pid_t pid) {
    // stat follows the exe link to the program file itself. Its device and inode identify the
    // program whatever path was used to start it.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0) {
        return os_failure(errno, "stat", link);
    }
    return std::pair<std::uint64_t, std::uint64_t>(static_cast<std::uint64_t>(st.st_dev),
                                                   static_cast<std::uint64_t>(st.st_ino));
}

namespace detail {

Result<Process> spawn(const std::filesystem::path& executable, const SpawnOptions& options,
                      int output, int error) {
    SpawnActions actions;
    SpawnAttributes attributes;
    // Standard input of the child is always the null device.
    if (int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
        rc != 0) {
        return os_failure(rc, "posix_spawn", executable.native());
    }
    for (const auto& [fd, given] : {std::pair{1, output}, std::pair{2, error}}) {
        // Descriptor 1 and descriptor 2 are each taken from the given descriptor, or opened on the
        // null device when it is -1.
        const int rc = given >= 0 ? posix_spawn_file_actions_adddup2(&actions.value, given, fd)
                                  : posix_spawn_file_actions_addopen(&actions.value, fd,
                                                                     "/dev/null", O_WRONLY, 0);
        if (rc != 0) {
            return os_failure(rc, "posix_spawn", executable.native());
        }
    }
    // Every descriptor of ours is close-on-exec already; this also covers any
    // a library opened without it, so no lock file can outlive us in a child.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) {
        return os_failure(rc, "posix_spawn", executable.native());
    }
    // An empty working folder leaves the child in this process's working folder.
    if (!options.working_folder.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions.value,
                                                          options.working_folder.c_str());
            rc != 0) {
            return os_failure(rc, "posix_spawn", executable.native());
        }
    }
    if (int rc = set_child_attributes(attributes.value); rc != 0) {
        return os_failure(rc, "posix_spawn", executable.native());
    }
    // argv points into program and into options.arguments, so both must outlive the posix_spawn
    // call.
    const std::string program = executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The entries keep their order; only those whose names appear in removed_variables are left
    // out.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_removed(*entry, options.removed_variables)) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so the program is run from the path exactly as given.
    if (int rc = posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(),
                             envp.data());
        rc != 0) {
        return os_failure(rc, "posix_spawn", executable.native());
    }
    // Our unreaped child keeps its id, so the descriptor names this very process.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        // errno is saved before kill and waitpid can overwrite it.
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return os_failure(code, "pidfd_open", executable.native());
    }
    ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
    return Process(pid, UniqueFd(static_cast<int>(pidfd)));
}

}  // namespace detail

Result<Process> spawn_process(const std::filesystem::path& executable,
                              const SpawnOptions& options) {
    // Without capture, both output streams go to the null device.
    return detail::spawn(executable, options, -1, -1);
}

Result<bool> program_is_running(std::uint64_t device, std::uint64_t inode) {
    auto proc = Dir::open("/proc");
    if (!proc) {
        return std::unexpected(proc.error());
    }
    auto entries = proc->list();
    if (!entries) {
        return std::unexpected(entries.error());
    }
    for (const auto& entry : *entries) {
        // Only names made entirely of digits are processes; entries such as "self" are skipped.
        if (entry.name.empty() || entry.name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Following the "exe" link gives the program file itself; processes of
        // other users, kernel threads and ended ones cannot be looked at and
        // are not ours to find.
        struct stat st {};
        const std::string link = entry.name + "/exe";
        // The lookup is made relative to the open /proc handle, and the flag 0 makes fstatat
        // follow the exe link.
        if (::fstatat(proc->fd(), link.c_str(), &st, 0) != 0) {
            continue;
        }
        // A file is identified only when both the device and the inode match.
        if (static_cast<std::uint64_t>(st.st_dev) == device &&
            static_cast<std::uint64_t>(st.st_ino) == inode) {
            return true;
        }
    }
    return false;
}

}  // namespace zolvantia::platform
