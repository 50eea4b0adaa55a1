#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "tessarine/download.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/install/mojang/error.hpp"

namespace tessarine {

// What a finished child process left: its exit code and the captured bytes of its
// standard output and standard error.
struct ProcessOutput {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;

    // Output { status: ExitStatus(ExitStatus(N)), stdout: ..., stderr: ... }
    std::string debug() const;
};

// The loader layer's error: every failure of the Mojang layer below it, unchanged,
// and the layer's own.
struct ForgeError {
    struct LatestVersionNotFound {
        std::string game_version;
        bool stable = false;
    };
    struct InstallerNotFound {
        std::string version;
    };
    struct MavenMetadataMalformed {};
    struct InstallerProfileNotFound {};
    struct InstallerProfileIncoherent {};
    struct InstallerVersionMetadataNotFound {};
    struct InstallerFileNotFound {
        std::string entry;
    };
    struct InstallerProcessorNotFound {
        Gav name;
    };
    struct InstallerProcessorMainClassNotFound {
        Gav name;
    };
    struct InstallerProcessDependencyNotFound {
        Gav name;
        Gav dependency;
    };
    struct InstallerProcessorFailed {
        Gav name;
        ProcessOutput output;
    };
    struct InstallerProcessorCorrupted {
        Gav name;
        std::filesystem::path file;
        Sha1 expected_sha1{};
    };

    std::variant<
        MojError, LatestVersionNotFound, InstallerNotFound, MavenMetadataMalformed,
        InstallerProfileNotFound, InstallerProfileIncoherent, InstallerVersionMetadataNotFound,
        InstallerFileNotFound, InstallerProcessorNotFound, InstallerProcessorMainClassNotFound,
        InstallerProcessDependencyNotFound, InstallerProcessorFailed, InstallerProcessorCorrupted>
        value;

    const MojError* mojang() const { return std::get_if<MojError>(&value); }
    std::string debug() const;
};

}  // namespace tessarine
