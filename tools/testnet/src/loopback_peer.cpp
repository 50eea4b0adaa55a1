#include "testnet/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zolvantia::testnet {

int loopback_port(std::string_view address) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix)) {
        return -1;
    }
    address.remove_prefix(prefix.size());
    int port = 0;
    std::size_t i = 0;
    for (; i < address.size() && address[i] >= '0' && address[i] <= '9'; ++i) {
        port = port * 10 + (address[i] - '0');
    }
    return i == 0 ? -1 : port;
}

// When socket or connect fails, the reply comes back with connected false and no bytes; the pause
// lets a test split one request across separate writes.
PeerReply raw_http(int port, const std::vector<std::string>& pieces,
                   std::chrono::milliseconds pause, std::chrono::milliseconds patience) {
    PeerReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return reply;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    reply.connected = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    reply.bytes = read_until_closed(fd, patience);
    ::close(fd);
    return reply;
}

// Polls in 100 ms steps so the deadline is checked at least that often; recv returning 0 (orderly
// close) or an error ends early, otherwise whatever arrived by the deadline is returned.
std::string read_until_closed(int fd, std::chrono::milliseconds patience) {
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

BrowserReply browser_get(std::string_view address) {
    BrowserReply out;
    const int port = loopback_port(address);
    if (port < 0) {
        return out;
    }
    const std::size_t path = address.find('/', std::string_view("http://").size());
    const std::string target =
        path == std::string_view::npos ? "/" : std::string(address.substr(path));
    const auto reply =
        raw_http(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n"});
    // Needs "HTTP/1.1 " plus a three-character status, 12 bytes in all; otherwise out is returned
    // as default-constructed.
    if (!reply.bytes.starts_with("HTTP/1.1 ") || reply.bytes.size() < 12) {
        return out;
    }
    out.status = std::stoi(reply.bytes.substr(9, 3));
    // The body is everything after the first blank line, taken as is, without chunk decoding or a
    // Content-Length check.
    const std::size_t body = reply.bytes.find("\r\n\r\n");
    if (body != std::string::npos) {
        out.body = reply.bytes.substr(body + 4);
    }
    return out;
}

}  // namespace zolvantia::testnet
