#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zolvantia::testnet {

// A plain-HTTP proxy on 127.0.0.1 at a free port that serves CONNECT tunnels, as
// the proxies in front of many networks do for HTTPS: it answers
// "HTTP/1.1 200 Connection established" and then relays bytes both ways. Tunnels
// lead only to ports of 127.0.0.1; any other target gets 403, any other method 405.
// The server is connected to when the client first sends through the tunnel; a
// server that cannot be reached then closes the tunnel.
// Point a client at it with `https_proxy=url()`.
class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT".
    std::string url() const;
    // The targets of the CONNECT requests ("127.0.0.1:PORT"), in arrival order.
    std::vector<std::string> targets() const;

    // Stops listening, cuts every tunnel and waits for the proxy's threads. Called
    // by the destructor; calling it twice is harmless.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolvantia::testnet
