#pragma once

// Pipes and devices planted where the launcher keeps its own entries, and a
// watch that tells whether anything opened one of them.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace zolvantia::testsupport {

// Why a row with a character device skips on this machine.
inline constexpr const char* kNoCharDevice =
    "no character device can be made here (mknod needs CAP_MKNOD): the row with one is skipped";

// Makes a character device node at `path`: the null device's numbers, so that
// an open by mistake does no harm beyond showing on the watch. 0 or the errno.
inline int make_char_device(const std::filesystem::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 ? 0 : errno;
}

// Watches one entry (the entry itself, wherever it is moved) for opens. Looking
// at an entry's kind opens nothing; opening it to find out does.
class OpenWatch {
  public:
    explicit OpenWatch(const std::filesystem::path& entry)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, entry.c_str(), IN_OPEN | IN_DONT_FOLLOW) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    ~OpenWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool watching() const { return fd_ >= 0; }

    // Whether the entry was opened since the watch began (or the last call).
    bool opened() {
        bool seen = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return seen;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen = seen || (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

}  // namespace zolvantia::testsupport
