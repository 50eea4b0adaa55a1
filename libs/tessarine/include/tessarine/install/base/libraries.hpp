#pragma once

#include <expected>
#include <filesystem>

#include "tessarine/download.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/platform.hpp"

namespace tessarine {

struct ClientAndLibraries {
    std::filesystem::path client_jar;
    // With the client jar in its place on the class path.
    LibraryFiles files;
};

// Decides the client jar and the libraries this machine needs, queues the missing or
// damaged ones into `batch` and answers the class path and the native libraries.
std::expected<ClientAndLibraries, BaseError> install_client_and_libraries(
    const BaseInstaller& installer, BaseHandler& handler, const Hierarchy& hierarchy,
    const FeatureSet& features, Batch& batch, const Platform& platform = current_platform());

// The libraries of a hierarchy as the handler first sees them: natives classifier,
// rules, the first occurrence of each library, download source.
std::vector<LoadedLibrary> select_libraries(const BaseInstaller& installer,
                                            const Hierarchy& hierarchy, const FeatureSet& features,
                                            const Platform& platform = current_platform());

}  // namespace tessarine
