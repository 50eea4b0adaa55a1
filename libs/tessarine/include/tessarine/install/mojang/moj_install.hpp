#pragma once

// The Mojang layer: installs a game version as the game vendor publishes it, on top of
// the base installer. It picks the version, gives the player an offline identity when
// none is set, refreshes missing or stale version documents from the version manifest,
// repairs two known library problems and fills the identity, quick-play and resolution
// arguments, with the fixes that old game versions need.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <re2/re2.h>

#include "tessarine/download.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/launch_arguments.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/install/mojang/error.hpp"
#include "tessarine/version_manifest.hpp"

namespace tessarine {

struct MojVersion {
    struct Release {};
    struct Snapshot {};
    struct Name {
        std::string id;
    };
    std::variant<Release, Snapshot, Name> value = Release{};
};

// Versions whose documents are neither compared with nor fetched from the manifest when
// they load.
struct FetchExclude {
    struct All {};
    struct Exact {
        std::string id;
    };
    // Matches when the expression finds a match anywhere in the id.
    struct Pattern {
        std::shared_ptr<const re2::RE2> regex;
    };
    std::variant<All, Exact, Pattern> value;

    bool matches(std::string_view id) const;
};

using Uuid = std::array<std::uint8_t, 16>;

struct MojInstaller {
    BaseInstaller base;
    MojVersion version;
    std::vector<FetchExclude> fetch_exclude;
    std::string user_type;
    std::string username;
    std::string access_token;
    std::string xuid;
    std::string client_id;
    Uuid uuid{};
    std::optional<QuickPlay> quick_play;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> resolution;
    std::optional<std::string> fix_lwjgl;
    bool demo = false;
    bool disable_multiplayer = false;
    bool disable_chat = false;
    bool fix_legacy_quick_play = true;
    bool fix_legacy_proxy = true;
    bool fix_legacy_merge_sort = true;
    bool fix_legacy_resolution = true;
    bool fix_broken_authlib = true;
    // The size and SHA-1 of the published replacement authlib jar. The fix is made
    // only with both: a library the game loads is never fetched unchecked, so a
    // build that does not know them leaves the library as its document names it.
    std::optional<std::uint32_t> authlib_fixed_size;
    std::optional<Sha1> authlib_fixed_sha1;
    // The public service that answers the web requests of old game versions.
    std::string legacy_proxy_host = "betacraft.uk";
};

// The installer's folders below `main_dir` with the defaults of every other field.
MojInstaller new_moj_installer(MojVersion version, const std::filesystem::path& main_dir);

void clear_auth_tokens(MojInstaller& installer);
// Sets the UUID and the name cut to its first 16 bytes (never inside a character).
void set_offline_identity(MojInstaller& installer, const Uuid& uuid, std::string_view name);
// The name whole and the UUID of "OfflinePlayer:" + name (version 3).
void set_offline_player_name(MojInstaller& installer, std::string_view name);
// The UUID and its first 8 hexadecimal digits as the name.
void apply_offline_identity(MojInstaller& installer, const Uuid& uuid);

// Version 3 (MD5) UUID of "OfflinePlayer:" + name, hashed without a namespace.
Uuid offline_player_uuid(std::string_view name);
// Lower-case hyphenated form.
std::string uuid_text(const Uuid& uuid);

// The port of the legacy proxy for a root-most version id, or none.
std::optional<std::uint16_t> legacy_proxy_port(std::string_view root_id);

// Whether `version` is an LWJGL 3 release the LWJGL fix accepts (3.2.3, or 3.N with N > 2).
bool lwjgl_fix_supported(std::string_view version);

// Downloads and reads the version manifest (cached download, kept open).
std::expected<MojangManifest, BaseError> fetch_version_manifest(const VendorHosts& hosts,
                                                                DownloadHandler& progress);

// Installs `installer.version`; changes the base version id and, when the offline
// identity applies, the identity fields.
std::expected<Game, MojError> moj_install(MojInstaller& installer, MojHandler& handler);

}  // namespace tessarine
