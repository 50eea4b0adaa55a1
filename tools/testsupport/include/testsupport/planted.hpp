#pragma once

// Entries of the wrong kind planted where a file belongs (a folder, a pipe, a socket, a
// link, or a plain file where a folder on the way belongs), for the tests of readers
// that must never open them, and a way out should a reader wait on a pipe after all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "testsupport/patience.hpp"

namespace zolvantia::testsupport {

enum class Planted { folder, pipe, socket, link, file_on_the_way };

inline const char* planted_name(Planted kind) {
    switch (kind) {
        case Planted::folder:
            return "folder";
        case Planted::pipe:
            return "pipe";
        case Planted::socket:
            return "socket";
        case Planted::link:
            return "link";
        case Planted::file_on_the_way:
            return "file_on_the_way";
    }
    return "";
}

// How the set-aside line names what was found ("a pipe where a file belongs").
inline std::string planted_reason(Planted kind) {
    switch (kind) {
        case Planted::folder:
            return "a folder where a file belongs";
        case Planted::pipe:
            return "a pipe where a file belongs";
        case Planted::socket:
            return "a socket where a file belongs";
        case Planted::link:
            return "a link where a file belongs";
        case Planted::file_on_the_way:
            return "a file where a folder belongs";
    }
    return "";
}

// A socket bound at `path`, whatever its length (a socket's address holds little more
// than 100 bytes): bound by a short name through the folder's descriptor, then renamed
// into place. 0 or the errno.
inline int make_socket(const std::filesystem::path& path) {
    const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int code = sock < 0 ? errno : 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/zv-socket", dir);
    if (code == 0 &&
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        code = errno;
    }
    if (code == 0 && ::renameat(dir, "zv-socket", dir, path.filename().c_str()) != 0) {
        code = errno;
    }
    if (sock >= 0) {
        ::close(sock);
    }
    ::close(dir);
    return code;
}

// Puts an entry of `kind` where the file `path` belongs (whatever was there goes) and
// answers the entry that holds the wrong kind: `path` itself, or for a file on the way
// its folder, which becomes a plain file. A link leads to a regular file beside it.
inline std::filesystem::path plant(const std::filesystem::path& path, Planted kind) {
    namespace fs = std::filesystem;
    const fs::path entry = kind == Planted::file_on_the_way ? path.parent_path() : path;
    fs::remove_all(entry);
    fs::create_directories(entry.parent_path());
    switch (kind) {
        case Planted::folder:
            fs::create_directories(entry);
            std::ofstream(entry / "inner") << "planted";
            break;
        case Planted::pipe:
            if (::mkfifo(entry.c_str(), 0644) != 0) {
                throw std::system_error(errno, std::generic_category(), "mkfifo");
            }
            break;
        case Planted::socket:
            if (const int code = make_socket(entry); code != 0) {
                throw std::system_error(code, std::generic_category(), "socket");
            }
            break;
        case Planted::link: {
            const fs::path target = entry.parent_path() / (entry.filename().native() + ".target");
            std::ofstream(target) << "planted";
            fs::create_symlink(target.filename(), entry);
            break;
        }
        case Planted::file_on_the_way:
            std::ofstream(entry) << "planted";
            break;
    }
    return entry;
}

// One line "ZOLVANTIA_SET_ASIDE path=… kept=… reason=…" of what was written.
struct SetAside {
    std::string path, kept, reason;
};

// The set-aside lines among `diagnostics`; a line of that tag in another form is
// a test failure.
inline std::vector<SetAside> set_aside_lines(const std::string& diagnostics) {
    std::vector<SetAside> out;
    std::istringstream in(diagnostics);
    constexpr std::string_view kTag = "ZOLVANTIA_SET_ASIDE path=";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(kTag)) {
            continue;
        }
        const std::size_t kept = line.find(" kept=");
        const std::size_t reason = line.find(" reason=");
        if (kept == std::string::npos || reason == std::string::npos || reason < kept) {
            ADD_FAILURE() << "a set-aside line of another form: " << line;
            continue;
        }
        out.push_back({line.substr(kTag.size(), kept - kTag.size()),
                       line.substr(kept + 6, reason - kept - 6), line.substr(reason + 8)});
    }
    return out;
}

// Opens every pipe below `folder` at both ends, so that whatever waits on one comes back.
inline void release_pipes(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_fifo(ignored)) {
            for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
                const int fd = ::open(it->path().c_str(), flags | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
}

// Runs `call` on a thread of its own and answers its result and whether it came back
// within patience. One that waits longer (on a pipe below `folder`) is set free by
// opening the pipes until it returns, so that the test fails instead of hanging.
template <class Call>
auto run_freeing_pipes(const std::filesystem::path& folder, Call&& call)
    -> std::pair<decltype(call()), bool> {
    using namespace std::chrono_literals;
    auto running = std::async(std::launch::async, std::forward<Call>(call));
    const bool in_time = running.wait_for(patience) == std::future_status::ready;
    while (running.wait_for(100ms) != std::future_status::ready) {
        release_pipes(folder);
    }
    return {running.get(), in_time};
}

}  // namespace zolvantia::testsupport
