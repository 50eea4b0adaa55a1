#include "testnet/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zolvantia::testnet {
namespace {

// Checked before each read, so a head may reach this size plus one buffer before the client is
// dropped.
constexpr std::size_t kMaxHead = 16 * 1024;

// Appends strerror(errno), which is why callers restore errno after a close that might change it.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("testnet proxy: ") + what + ": " + std::strerror(errno));
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE, and any error except EINTR gives false.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The port of a "127.0.0.1:PORT" target, or 0 for any other target.
int loopback_port(std::string_view target) {
    constexpr std::string_view prefix = "127.0.0.1:";
    if (!target.starts_with(prefix)) {
        return 0;
    }
    target.remove_prefix(prefix.size());
    int port = 0;
    const auto [end, ec] = std::from_chars(target.data(), target.data() + target.size(), port);
    // Port 0 is rejected because 0 is the "refuse" result the caller tests for.
    if (ec != std::errc() || end != target.data() + target.size() || port <= 0 || port > 65535) {
        return 0;
    }
    return port;
}

// Returns a connected descriptor that the caller must close, or -1 on any failure.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// State shared by the acceptor and every tunnel thread through a raw pointer, so all of them must
// be joined before it is destroyed.
struct ConnectProxy::Impl {
    int listen_fd = -1;
    // The eventfd is never read, so after its single write it stays readable and every later poll
    // returns at once.
    int wake_fd = -1;  // readable once the proxy stops
    int port = 0;
    // Set by the first stop only, so repeated calls do nothing.
    std::atomic<bool> stopped{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::string> targets;  // guarded by mutex
    std::vector<std::thread> tunnels;  // guarded by mutex

    // Waits until `fd` is readable; false when the proxy stops first.
    bool wait_readable(int fd) const {
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(waits, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // Gives true only when fd is ready and the wake fd is not. A poll error other than
            // EINTR also gives false.
            return ready > 0 && waits[1].revents == 0;
        }
    }

    void accept_loop() {
        while (wait_readable(listen_fd)) {
            // A failed accept is simply retried after the next poll.
            const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // Locked because stop swaps this vector out from another thread.
            std::lock_guard lock(mutex);
            // The tunnel thread owns client and closes it once serve returns on any path.
            tunnels.emplace_back([this, client] {
                serve(client);
                ::close(client);
            });
        }
    }

    void serve(int client) {
        std::string head;
        char buffer[16 * 1024];
        // Reads until the blank line that ends the head, and the same reads may already hold the
        // client's first tunnel bytes.
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxHead || !wait_readable(client)) {
                return;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        // For "CONNECT a HTTP/1.1\r\n\r\nXY", head_end points at X.
        const std::size_t head_end = head.find("\r\n\r\n") + 4;
        // A CRLF must exist because the CRLFCRLF search succeeded.
        const std::string_view line(head.data(), head.find("\r\n"));
        const std::size_t first_space = line.find(' ');
        const std::size_t second_space = line.find(' ', first_space + 1);
        // "GET / HTTP/1.1" or a line with fewer than two spaces gets 405.
        if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
            line.substr(0, first_space) != "CONNECT") {
            send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string target(line.substr(first_space + 1, second_space - first_space - 1));
        {
            std::lock_guard lock(mutex);
            // Recorded before the loopback check, so refused targets show up in targets() too.
            targets.push_back(target);
        }
        const int port = loopback_port(target);
        if (port == 0) {
            send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
            return;
        }
        // The server is reached only once the client speaks, so that its
        // handshake time-out starts when the handshake does.
        std::string first(head.substr(head_end));
        // No bytes followed the head, so it waits for one more read before dialing the server.
        if (first.empty()) {
            if (!wait_readable(client)) {
                return;
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            first.assign(buffer, static_cast<std::size_t>(got));
        }
        // On a failed connect the client, which already got 200, just sees the connection close.
        const int upstream = connect_loopback(port);
        if (upstream < 0) {
            return;
        }
        // Leftover head bytes go upstream first so byte order is kept.
        if (send_all(upstream, first)) {
            relay(client, upstream);
        }
        ::close(upstream);
    }

    // Copies bytes both ways until either side ends or the proxy stops.
    void relay(int client, int upstream) const {
        char buffer[16 * 1024];
        // The wake fd is polled too, so stop ends the relay even when both sides are idle.
        pollfd waits[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(waits, 3, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Stop wins over any data pending in the same poll.
            if (waits[2].revents != 0) {
                return;
            }
            for (int side = 0; side < 2; ++side) {
                if (waits[side].revents == 0) {
                    continue;
                }
                const ssize_t got = ::recv(waits[side].fd, buffer, sizeof buffer, 0);
                // A closed peer (0) or a failed read or write on either side ends the whole
                // tunnel, and 1 - side is the other socket.
                if (got <= 0 ||
                    !send_all(waits[1 - side].fd,
                              std::string_view(buffer, static_cast<std::size_t>(got)))) {
                    return;
                }
            }
        }
    }
};

// Binds loopback with port 0 so the kernel picks a free port, which getsockname then reads back.
ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(impl_->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(impl_->listen_fd, 128) != 0) {
        // close may overwrite errno, so it is saved for fail's message.
        const int error = errno;
        ::close(impl_->listen_fd);
        errno = error;
        fail("bind");
    }
    impl_->port = ntohs(address.sin_port);
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl_->wake_fd < 0) {
        const int error = errno;
        ::close(impl_->listen_fd);
        errno = error;
        fail("eventfd");
    }
    // Started last, once every descriptor is valid, because the thread polls them right away.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// stop joins every thread first, so no poll still uses the descriptors closed below.
ConnectProxy::~ConnectProxy() {
    stop();
    ::close(impl_->wake_fd);
    ::close(impl_->listen_fd);
}

int ConnectProxy::port() const {
    return impl_->port;
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy taken under the lock, so the caller may keep it while tunnels append.
    return impl_->targets;
}

void ConnectProxy::stop() {
    if (impl_->stopped.exchange(true)) {
        return;
    }
    const std::uint64_t one = 1;
    // The write result is ignored.
    [[maybe_unused]] const auto written = ::write(impl_->wake_fd, &one, sizeof one);
    impl_->acceptor.join();
    // The acceptor has ended, so no tunnel is added any more.
    std::vector<std::thread> tunnels;
    {
        std::lock_guard lock(impl_->mutex);
        // Swapped out under the lock but joined outside it, because tunnel threads take the same
        // mutex to record targets.
        tunnels.swap(impl_->tunnels);
    }
    for (auto& tunnel : tunnels) {
        tunnel.join();
    }
}

}  // namespace zolvantia::testnet
