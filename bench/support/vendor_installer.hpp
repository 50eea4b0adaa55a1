#pragma once

// The install the launcher runs for a vendor world, sized for a benchmark.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tessarine/install/base/base_install.hpp"
#include "testnet/vendor_world.hpp"

namespace zolvantia::bench {

// A benchmark-sized vendor world (4,000 assets of 190 KiB, 100 libraries of
// 400 KiB), whose asset count, library count and asset size may be given as
// the command line's arguments from `first` on. Its version list and Java index
// carry validators, as the vendor's servers send them.
inline testnet::VendorWorldOptions vendor_world_options(int argc, char** argv, int first) {
    testnet::VendorWorldOptions options;
    options.asset_count = argc > first ? std::stoul(argv[first]) : 4000;
    options.extra_libraries = argc > first + 1 ? std::stoul(argv[first + 1]) : 100;
    options.asset_size = argc > first + 2 ? std::stoul(argv[first + 2]) : 190 * 1024;
    options.library_size = 400 * 1024;
    options.validators = true;
    return options;
}

// A base install of `world` into `dir`/runtime with the game folder `dir`/game,
// every strict check on as the launcher runs it, and the world's version
// document already in place. The download cache (XDG_CACHE_HOME) moves to
// `dir`/cache too, so no run reuses another's.
inline tessarine::BaseInstaller vendor_installer(const std::filesystem::path& dir,
                                                 const testnet::VendorWorld& world) {
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    const std::string& version_id = world.options().version_id;
    tessarine::BaseInstaller installer = tessarine::base_installer_in(dir / "runtime");
    installer.mc_dir = dir / "game";
    installer.version = version_id;
    installer.jvm_policy = tessarine::JvmPolicy{tessarine::JvmPolicy::Mojang{}};
    installer.strict_assets_check = true;
    installer.strict_libraries_check = true;
    installer.strict_jvm_check = true;
    installer.hosts.metadata = world.metadata_host();
    installer.hosts.libraries = world.libraries_base();
    installer.hosts.resources = world.resources_base();
    std::filesystem::create_directories(installer.mc_dir);
    const auto version_file = installer.versions_dir / version_id / (version_id + ".json");
    std::filesystem::create_directories(version_file.parent_path());
    std::ofstream(version_file) << world.version_document();
    return installer;
}

}  // namespace zolvantia::bench
