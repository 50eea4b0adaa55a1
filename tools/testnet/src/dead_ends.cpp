/*
 * Provides two loopback endpoints for failure tests. SilentListener listens but never accepts or
 * answers, and RefusingPort holds a bound port without listening, so connects to it are refused.
 * Both take a free port from bind_loopback, close their descriptor on destruction and build links
 * through make_url.
 */
#include "testnet/dead_ends.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zolvantia::testnet {
namespace {

// A TCP socket bound to 127.0.0.1 at a free port; returns the descriptor and port.
std::pair<int, int> bind_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("testnet: socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname reports the one chosen.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("testnet: bind: ") + std::strerror(error));
    }
    return {fd, ntohs(address.sin_port)};
}

std::string make_url(int port, std::string_view path, Scheme scheme) {
    std::string out = scheme == Scheme::https ? "https" : "http";
    out += "://127.0.0.1:" + std::to_string(port);
    if (!path.starts_with('/')) {
        out += '/';
    }
    out += path;
    return out;
}

}  // namespace

SilentListener::SilentListener() {
    std::tie(fd_, port_) = bind_loopback();
    // Nothing ever accepts, so the kernel queues connections in the backlog but no byte is ever
    // read or answered.
    if (::listen(fd_, 128) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error(std::string("testnet: listen: ") + std::strerror(error));
    }
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

std::string SilentListener::url(std::string_view path, Scheme scheme) const {
    return make_url(port_, path, scheme);
}

RefusingPort::RefusingPort() {
    // With no listen call the port stays reserved while connection attempts to it are refused.
    std::tie(fd_, port_) = bind_loopback();
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

std::string RefusingPort::url(std::string_view path, Scheme scheme) const {
    return make_url(port_, path, scheme);
}

}  // namespace zolvantia::testnet
