#pragma once

// Loader versions: the loaders' Maven metadata, the newest version for a game version,
// and what a loader version means for its install (coordinate, game version, profile
// form and the files that show it installed).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarine/gav.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/event.hpp"
#include "tessarine/install/loader/error.hpp"
#include "tessarine/install/vendor_hosts.hpp"

namespace tessarine {

enum class ForgeLoader : std::uint8_t { Forge = 0, NeoForge = 1 };

struct MavenMetadata {
    std::string primary;
    // NeoForge only: the older artifact that carries the 1.20.1 line.
    std::optional<std::string> secondary;
    ForgeLoader loader = ForgeLoader::NeoForge;
};

// What run_forge_installer gets.
struct LoaderTarget {
    std::string game_version;
    Gav loader;
    // Without a trailing "/".
    std::string repository_base;
    bool legacy_profile = false;
    bool check_outputs = false;
};

// A loader version resolved for its install.
struct LoaderPlan {
    LoaderTarget target;
    // 1 to 4: which files show the loader installed.
    int check_set = 1;
    // "neoforge-21.1.252", "forge-1.20.1-47.1.3".
    std::string version_id;
};

using LoaderNumbers = std::array<std::uint16_t, 3>;

// Two or three numbers joined by "." (further pieces ignored); with `cut`, only the text
// before the first "-" is read.
std::optional<LoaderNumbers> parse_loader_version(std::string_view text, bool cut);

// The Maven metadata of a loader.
std::expected<MavenMetadata, ForgeError> fetch_maven_metadata(ForgeLoader loader,
                                                              const VendorHosts& hosts);

// The texts of the un-prefixed `version` elements of one metadata document, in order;
// reading stops at the first fault, keeping what was read.
std::vector<std::string> maven_metadata_versions(std::string_view xml);

// The newest listed loader version for a game version, or nothing.
std::optional<std::string> loader_version_prefix(const MavenMetadata& metadata,
                                                 std::string_view game_version, bool stable);

// Coordinate, game version, flags and id of a loader version; InstallerNotFound when
// they cannot be derived.
std::expected<LoaderPlan, ForgeError> plan_loader(ForgeLoader loader, const std::string& version,
                                                  const VendorHosts& hosts);

// The first file of the plan's check set that is missing (with the reason), or nothing
// when the loader counts as installed. `game_args` are those of the loader's Game.
// Only a regular file counts as there; what stands in a file's place otherwise (a
// folder, a pipe, a link) is looked at, never opened, and the file is missing.
std::optional<InstallReason> missing_loader_file(const LoaderPlan& plan,
                                                 const std::filesystem::path& libraries_dir,
                                                 const std::vector<std::string>& game_args);

// The same in `installer`'s libraries folder, where an entry of the wrong kind in a
// file's place is set aside into its quarantine (set_aside_wrong_kind) before the file
// counts as missing; a failure to set it aside is the answer.
std::expected<std::optional<InstallReason>, BaseError> missing_loader_file(
    const LoaderPlan& plan, const BaseInstaller& installer,
    const std::vector<std::string>& game_args);

}  // namespace tessarine
