#pragma once

// The Java step: which Java a hierarchy needs, the system's Java installations and
// their version probes, and the game vendor's runtime.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessarine/download.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/platform.hpp"

namespace tessarine {

struct MojangJvmFiles {
    // Files the runtime manifest marks executable.
    std::vector<std::filesystem::path> executables;
    // Link path and its target, as the manifest gives it.
    std::vector<std::pair<std::filesystem::path, std::string>> links;
    // The runtime's own folder: every file and link target stays inside it.
    std::filesystem::path root;
};

struct Jvm {
    std::filesystem::path file;
    std::optional<std::string> version{};
    bool compatible = false;
    std::uint32_t distance = 0;
    std::optional<MojangJvmFiles> runtime_files{};
};

struct JvmRequirement {
    std::uint32_t major_version = 8;
    std::optional<std::string> component;
};

// The runtime component of a major version: 8, 16, 17, 21 and 25 have one.
std::optional<std::string> jvm_component_for_major(std::uint32_t major);
// From the first version, leaf first, with `javaVersion`; Java 8 ("jre-legacy") without.
JvmRequirement required_jvm(const Hierarchy& hierarchy);

// The major version in a reported version text: "1.8.0_402" and "8u402" give 8,
// "21.0.3" gives 21.
std::optional<std::uint32_t> parse_java_major(std::string_view version);
// The quoted version of the first line with two double quotes of a "-version" output.
std::optional<std::string> parse_java_version_output(std::string_view output);
// Compatibility with a required major version, and the distance (smaller is better).
std::pair<bool, std::uint32_t> jvm_compatibility(std::uint32_t required, std::uint32_t found);

// Starts every candidate with "-version" at once and reads the versions; a probe that
// is still running after the limits is killed and reaped, and keeps no version.
void probe_jvms(std::vector<Jvm>& candidates, std::uint32_t required,
                const JvmProbeLimits& limits = {});

// Candidates of the system: $PATH, then $JAVA_HOME, then the JVM folders under
// /usr/lib/jvm, each path once; probed, reported, and the best compatible one answered.
std::optional<Jvm> find_system_jvms(BaseHandler& handler, std::uint32_t required,
                                    const JvmProbeLimits& limits = {},
                                    const Platform& platform = current_platform());

// The game vendor's runtime of `component`: the index and manifest are fetched at
// once, missing files queued into `batch`. None when the index has no such runtime.
std::expected<std::optional<Jvm>, BaseError> install_mojang_jvm(
    const BaseInstaller& installer, BaseHandler& handler, const std::string& component,
    Batch& batch, const Platform& platform = current_platform());

// After the batch: executables get mode 0755 and the runtime's links are made.
std::expected<void, BaseError> link_jvm_files(const Jvm& jvm);

// The whole Java step by the installer's policy (JvmLoading .. JvmLoaded).
std::expected<Jvm, BaseError> choose_jvm(const BaseInstaller& installer, BaseHandler& handler,
                                         const Hierarchy& hierarchy, Batch& batch,
                                         const Platform& platform = current_platform());

}  // namespace tessarine
