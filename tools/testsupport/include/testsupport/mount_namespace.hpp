#pragma once

// Forked children with a mount namespace of their own, for tests of what the
// launcher does when a folder of its own is a mount point.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::testsupport {

namespace mount_detail {

inline bool write_text(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A private mount namespace for the calling (single-threaded) process: a
// plain one where we may (root), else one inside a user namespace of our own.
// Nothing mounted in it reaches the machine's namespace.
inline bool enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace mount_detail

// Why a test that needs a mount namespace skips on this machine.
inline constexpr const char* kNoMountNamespace =
    "no private mount namespace here (neither root nor user namespaces): a bind "
    "mount cannot be made without touching the machine's own mounts";

// Runs `body` in a forked child that has a private mount namespace, and gives
// the text it answers; nothing when no such namespace can be had. Handles
// opened before the fork still see the old namespace's mounts: the body opens
// what it looks at itself.
template <class Body>
std::optional<std::string> text_in_mount_namespace(Body body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::string("pipe2 failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        if (!mount_detail::enter_private_mount_namespace()) {
            ::_exit(77);
        }
        const std::string text = body();
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(ends[1], rest.data(), rest.size());
            if (n <= 0) {
                ::_exit(1);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += "\n(the child did not end cleanly)";
    }
    return text;
}

// Mounts `from` (a folder or a file) over `to`; an empty text or the reason.
inline std::string bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return "bind mount of " + to.string() + " failed (errno " + std::to_string(errno) + ")\n";
    }
    return {};
}

}  // namespace zolvantia::testsupport
