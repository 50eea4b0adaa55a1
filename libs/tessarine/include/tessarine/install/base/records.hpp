#pragma once

// The records that pass between the steps of an install and reach its event handler.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessarine/document.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/version.hpp"

namespace tessarine {

// One version of the hierarchy being installed.
struct LoadedVersion {
    std::string id;
    // versions_dir joined with the id.
    std::filesystem::path dir;
    VersionMetadata metadata;
};

// The requested version first, the one that inherits from nothing last.
using Hierarchy = std::vector<LoadedVersion>;

// One selected library.
struct LoadedLibrary {
    // For a native library, already with its natives classifier.
    Gav gav;
    // Relative to the libraries folder, when the document gives one.
    std::optional<std::string> path;
    std::optional<Download> download;
    // Its file is a native library, not a class-path entry.
    bool natives = false;
};

struct LibraryFiles {
    // The class path, in order.
    std::vector<std::filesystem::path> class_files;
    std::vector<std::filesystem::path> natives_files;
};

struct VirtualAssetFile {
    // The asset name, a relative path inside the virtual tree.
    std::string name;
    // The stored object file.
    std::filesystem::path object;
    std::uint32_t size = 0;
};

// The objects of an old index that are laid out under their names.
struct VirtualAssets {
    // One per object of the index, duplicates by hash included, in visiting order.
    std::vector<VirtualAssetFile> files;
    // assets_dir/virtual/<id>
    std::filesystem::path dir;
    // Copied into the game folder's "resources" too.
    bool map_to_resources = false;
};

// What the assets step found.
struct Assets {
    std::string id;
    std::optional<VirtualAssets> resources;
};

}  // namespace tessarine
