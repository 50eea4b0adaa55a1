#pragma once

#include <cstddef>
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

// The demo game's class: the main class of the demo's version document.
inline constexpr std::string_view kDemoGameMainClass = "pro.zolvantia.demogame.DemoGame";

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

// What the demo's game vendor world serves beyond its fixed documents.
struct DemoGameFiles {
    // The demo game's jar, served as the game's client jar; empty: a tiny jar that
    // runs nothing.
    std::filesystem::path game_jar;
    // A loader installer jar, served at its Maven path in the loader's repository of
    // the demo's vendor hosts for the demo builds' loader version; empty: none.
    std::filesystem::path loader_installer;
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
//   /mc/..., /v1/..., /libraries/..., /resources/...  the game vendor's world: version
//                                      manifest, version document, client jar (the demo
//                                      game), libraries, assets, Java runtime
//   /maven/neoforged/...               the loader installer, when one is given
// The vendor paths are those of core::demo_vendor_hosts(base_url()).
// Serves from its own threads until stopped or destroyed.
class DemoNetwork {
  public:
    // Loads the keys and starts serving. Throws std::runtime_error with a
    // readable reason (a missing or wrong key file, a port in use).
    explicit DemoNetwork(const DemoOptions& options, const DemoGameFiles& game = {});
    ~DemoNetwork();
    DemoNetwork(const DemoNetwork&) = delete;
    DemoNetwork& operator=(const DemoNetwork&) = delete;

    int port() const;
    // "https://127.0.0.1:PORT"
    std::string base_url() const;
    // The loader installer's path on the server, for the demo builds' loader version.
    static std::string loader_installer_path();

    // Keeps every request for a build's files waiting, unanswered, until
    // release_builds() or stop(): a Play stays in its build download for as long
    // as a test needs it there.
    void hold_builds();
    // How many requests for a build's files wait now.
    std::size_t held_build_requests() const;
    // Answers the waiting requests and holds no more.
    void release_builds();
    // The same for the catalog's requests: a page's catalog load stays under way
    // for as long as a test needs it to.
    void hold_catalog();
    std::size_t held_catalog_requests() const;
    void release_catalog();

    // Stops serving; harmless twice.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolvantia::demo
