#pragma once

#include "launcher-core/error.hpp"
#include "url/url.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::core {

// The launcher's embedded configuration: where the network's services are and
// what it trusts. Fixed in the build, never changed after it is read.
struct LauncherConfig {
    url::Url catalog_url{};
    url::Url auth_base_url{};
    std::string public_key{};  // standard base64 of the Ed25519 key, as written
    std::vector<url::Url> download_origins{};
    bool development = false;
    bool portable_data = false;
    bool local_client = false;

    // Only an installed configuration takes the installation lock, shows the
    // rollback notice and updates itself.
    bool installed() const { return portable_data && !development; }
};

// The embedded update trust record.
struct UpdaterTrust {
    url::Url metadata_url{};
    std::string public_key{};
    std::uint64_t installed_sequence = 0;
};

// Strict readers of the embedded texts: one object, every key exactly once, no
// other key. A failure carries the JSON reader's text with line and column.
Result<LauncherConfig> read_launcher_config(std::string_view text);
Result<UpdaterTrust> read_updater_trust(std::string_view text);

// The texts embedded in this build.
std::string_view embedded_launcher_config();
std::string_view embedded_updater_trust();

}  // namespace zolvantia::core
