#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zolvantia::demo {

// The sign-in of the demo account. Not a secret: it exists only on a developer's
// loopback network and is printed when the network starts.
inline constexpr std::string_view kDemoUsername = "Steve_Z";
inline constexpr std::string_view kDemoPassword = "demo-password";

// Documents are valid this long from the start of the network.
inline constexpr std::uint64_t kDemoValiditySeconds = 30ULL * 24 * 3600;

struct DemoOptions {
    // The build folder's demo keys: ca.pem, leaf.pem, leaf-key.pem, catalog-key.pem,
    // release-key.pem.
    std::filesystem::path dir;
    // The port on 127.0.0.1; 0 takes a free one.
    int port = 0;
    // The start, in Unix seconds: every document's sequence, so that a later run
    // never publishes an older catalog than an earlier one. 0: the clock.
    std::uint64_t now = 0;
};

// The network's one server, as the development configuration expects it on a
// single HTTPS origin:
//   /catalog.json                      signed catalog of two servers (one playable)
//   /manifests/{serverId}.json         signed build manifests
//   /builds/{serverId}/{releaseId}/... the builds' files
//   /auth/authenticate, refresh, invalidate   the account service with the demo account
//   /launcher/capabilities, /launcher/register  what the account service offers, new accounts
//   /launcher/discord/...              a Discord sign-in whose page signs in as "DC_Player"
//   /launcher/skin, /textures/...      skins and their textures
//   /launcher/latest.json              signed metadata of this launcher's own version
//   /launcher/releases/...             the release file that metadata names
// Serves from its own threads until stopped or destroyed.
class DemoNetwork {
  public:
    // Loads the keys and starts serving. Throws std::runtime_error with a
    // readable reason (a missing or wrong key file, a port in use).
    explicit DemoNetwork(const DemoOptions& options);
    ~DemoNetwork();
    DemoNetwork(const DemoNetwork&) = delete;
    DemoNetwork& operator=(const DemoNetwork&) = delete;

    int port() const;
    // "https://127.0.0.1:PORT"
    std::string base_url() const;

    // Stops serving; harmless twice.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolvantia::demo
