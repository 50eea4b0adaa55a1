#pragma once

// The loader layer: installs a NeoForge or Forge loader version on top of the Mojang
// layer, running the loader's installer jar and its processors when the loader is not
// completely installed.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarine/install/base/read_ahead.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/install/loader/error.hpp"
#include "tessarine/install/loader/processors.hpp"
#include "tessarine/install/loader/versions.hpp"
#include "tessarine/install/mojang/moj_install.hpp"

namespace tessarine {

struct ForgeVersion {
    // The newest stable loader version for this game version.
    struct Stable {
        std::string game_version;
    };
    // The newest loader version for it, unstable ones included.
    struct Unstable {
        std::string game_version;
    };
    struct Name {
        std::string version;
    };
    std::variant<Stable, Unstable, Name> value;
};

struct ForgeInstaller {
    ForgeVersion version;
    ForgeLoader loader = ForgeLoader::NeoForge;
    MojInstaller moj;
    // Where an installer jar and its data files are put: a folder of the runtime, never
    // a shared temporary folder. Empty: "loader-installers" beside the versions folder.
    std::filesystem::path work_root;
    std::chrono::milliseconds processor_time_limit = kDefaultProcessorTimeLimit;
};

// The work folder of one loader version id.
std::filesystem::path loader_work_dir(const ForgeInstaller& installer,
                                      const std::string& version_id);

// Installs the loader's version, running its installer jar when a file of the loader is
// missing, and answers the loader version's Game.
std::expected<Game, ForgeError> forge_install(ForgeInstaller& installer, ForgeHandler& handler);

// The files an install of this exact loader version (a `Name`) would check by SHA-1, as
// far as the documents on disk tell (see files_to_check of the base layer); none for a
// version still to be looked up.
std::vector<std::filesystem::path> files_to_check(const ForgeInstaller& installer);

// Downloads the installer jar of `target` and installs from it; the Mojang installer's
// version is left at the game version.
std::expected<void, ForgeError> run_forge_installer(
    ForgeHandler& handler, MojInstaller& moj, const LoaderTarget& target,
    const std::string& version_id, InstallReason reason, const std::filesystem::path& work_dir,
    std::chrono::milliseconds processor_time_limit = kDefaultProcessorTimeLimit);

}  // namespace tessarine
