#pragma once

// The base installer's settings, the Java policy and the result of an install.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/stop_signal.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/vendor_hosts.hpp"

namespace tessarine {

class ReadAhead;

// Where the Java runtime comes from.
struct JvmPolicy {
    // Use this Java executable.
    struct Static {
        std::filesystem::path file;
    };
    // The system's Java installations only.
    struct System {};
    // The game vendor's runtime only.
    struct Mojang {};
    // The system first, the vendor's runtime when the system has no fitting Java.
    struct SystemThenMojang {};
    // The vendor's runtime first, the system when that yields none.
    struct MojangThenSystem {};

    std::variant<Static, System, Mojang, SystemThenMojang, MojangThenSystem> value =
        SystemThenMojang{};
};

// How long the Java version probes may run: all of them together, `passes` times
// `interval`; a probe still running then is killed.
struct JvmProbeLimits {
    std::uint32_t passes = 30;
    std::chrono::milliseconds interval{100};
    // Raised when the program closes: the probes still running are killed then.
    zolvantia::platform::StopSignal* stop = nullptr;
};

// The settings of an install: read, never changed, by it; one value may run several
// installs.
struct BaseInstaller {
    // Id of the version to install.
    std::string version;
    std::filesystem::path versions_dir;
    std::filesystem::path libraries_dir;
    // Holds indexes, objects, virtual and log_configs.
    std::filesystem::path assets_dir;
    // Java runtimes installed from the game vendor.
    std::filesystem::path jvm_dir;
    // Extracted native libraries.
    std::filesystem::path bin_dir;
    // The game's working folder.
    std::filesystem::path mc_dir;
    std::optional<std::string> launcher_name;
    std::optional<std::string> launcher_version;
    JvmPolicy jvm_policy;
    // Existing files are also checked by SHA-1, not by size alone.
    bool strict_assets_check = false;
    bool strict_libraries_check = false;
    bool strict_jvm_check = false;
    VendorHosts hosts;
    JvmProbeLimits probe_limits;
    // Files other threads read ahead of this install's checks (none: each check reads
    // its own file).
    std::shared_ptr<ReadAhead> read_ahead;
    // Where an entry of the wrong kind (a folder, a pipe, a socket, a link) that
    // stands where one of the install's files belongs, or where a folder on the way
    // to one belongs, is set aside whole, so that the file is fetched again. None:
    // such an entry fails the check that meets it.
    std::optional<std::filesystem::path> quarantine_dir;
    // Raised when the program that runs the install closes: a child the install
    // waits for (a Java probe, a loader's processor) is then killed and collected,
    // and the install fails. None: the children's own limits alone.
    zolvantia::platform::StopSignal* stop = nullptr;
};

// The main folder of an installer that is not given folders of its own: ".minecraft"
// in the per-user data folder, looked up once per process. Without a per-user folder
// this is an error: an install never falls back to the current folder.
std::expected<std::filesystem::path, BaseError> default_main_dir();

// Settings with every folder below `main_dir` and the library's defaults otherwise.
BaseInstaller base_installer_in(const std::filesystem::path& main_dir);

// The result of a successful install.
struct Game {
    // Canonical path of the Java executable.
    std::filesystem::path jvm_file;
    // Canonical path of the game's working folder.
    std::filesystem::path mc_dir;
    std::string main_class;
    std::vector<std::string> jvm_args;
    std::vector<std::string> game_args;
};

}  // namespace tessarine
