#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessarine/document.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// One downloadable file of a library.
struct VersionLibraryDownload {
    // Below the libraries folder, as the document wrote it; unchecked here,
    // the installers check a path before they use it.
    std::optional<std::string> path;
    Download download;

    friend bool operator==(const VersionLibraryDownload&, const VersionLibraryDownload&) = default;
};

struct VersionLibraryDownloads {
    std::optional<VersionLibraryDownload> artifact;
    std::unordered_map<std::string, VersionLibraryDownload> classifiers;

    friend bool operator==(const VersionLibraryDownloads&,
                           const VersionLibraryDownloads&) = default;
};

struct VersionLibrary {
    Gav name;
    VersionLibraryDownloads downloads;
    // None and empty stay apart: no map is an ordinary class-path library.
    std::optional<std::unordered_map<std::string, std::string>> natives;
    // None and empty stay apart: no list applies everywhere, an empty one nowhere.
    std::optional<std::vector<Rule>> rules;
    // Base address of the repository that serves the library.
    std::optional<std::string> url;

    friend bool operator==(const VersionLibrary&, const VersionLibrary&) = default;
};

}  // namespace tessarine
