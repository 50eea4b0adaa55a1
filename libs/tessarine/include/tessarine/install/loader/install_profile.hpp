#pragma once

// The install profile of a loader installer jar ("install_profile.json"), in its modern
// and its legacy form.

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "tessarine/document.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/library.hpp"
#include "tessarine/version.hpp"

namespace tessarine {

enum class InstallSide { Client, Server };

struct InstallDataEntry {
    std::string client;
    std::string server;
};

struct InstallLibrary {
    Gav name;
    VersionLibraryDownload artifact;
};

struct InstallProcessor {
    Gav jar;
    // None: every side.
    std::optional<std::vector<InstallSide>> sides;
    std::vector<Gav> classpath;
    std::vector<std::string> args;
    std::unordered_map<std::string, std::string> outputs;
};

struct ModernInstallProfile {
    std::string minecraft;
    std::optional<Gav> path;
    std::string json;
    std::vector<InstallLibrary> libraries;
    std::vector<InstallProcessor> processors;
    std::unordered_map<std::string, InstallDataEntry> data;
};

struct LegacyInstall {
    Gav path;
    std::string file_path;
};

struct LegacyInstallProfile {
    LegacyInstall install;
    VersionMetadata version_info;
};

using InstallProfile = std::variant<ModernInstallProfile, LegacyInstallProfile>;

// Reads the profile in the form `legacy_profile` names; nothing after the root value is
// read.
std::expected<InstallProfile, DocumentError> read_install_profile(
    zolvantia::json::ByteStream& entry, bool legacy_profile);
std::expected<InstallProfile, DocumentError> read_install_profile_text(std::string_view text,
                                                                       bool legacy_profile);

}  // namespace tessarine
