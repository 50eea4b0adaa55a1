#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "url/host.hpp"

namespace zolvantia::url {

// The origin of a URL: either a tuple (scheme, host, port) or opaque.
// A tuple's port is absent when the URL uses the scheme's default port, so
// "https://h:443/" and "https://h/" have equal origins. Every opaque origin is
// unique: it equals only itself and its copies.
class Origin {
  public:
    static Origin opaque();
    static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return opaque_id_ != 0; }
    const std::string& scheme() const { return scheme_; }
    const Host& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    // The port, or the scheme's default port when none is stored.
    std::optional<std::uint16_t> effective_port() const;

    // "scheme://host[:port]", or "null" for an opaque origin.
    std::string serialize() const;

    friend bool operator==(const Origin& a, const Origin& b);

  private:
    std::uint64_t opaque_id_ = 0;
    std::string scheme_;
    Host host_;
    std::optional<std::uint16_t> port_;
};

}  // namespace zolvantia::url
