#pragma once

#include <string>
#include <string_view>

#include "testnet/server.hpp"

namespace zolvantia::testnet {

// A port on 127.0.0.1 where connections are made (the kernel completes them) but
// nothing is ever read or sent: TLS handshakes and requests wait until the client
// gives up. For connect and handshake time-outs.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" (or "http://...") followed by `path`.
    std::string url(std::string_view path, Scheme scheme = Scheme::https) const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that refuses connections. It stays bound while the object
// lives, so no other socket takes the port in the meantime, but never listens.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path, Scheme scheme = Scheme::https) const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace zolvantia::testnet
