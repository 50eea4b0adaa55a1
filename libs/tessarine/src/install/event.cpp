/*
 * Turns an event's numeric tag into its name by looking it up in a fixed table.
 */
#include "tessarine/install/event.hpp"

#include <array>

namespace tessarine {

const char* event_name(std::uint8_t tag) {
    // Index 23 holds "Reserved", so every tag after it keeps its place in the table.
    static constexpr std::array<const char*, 49> kNames = {
        "FeaturesFilter",
        "FeaturesLoaded",
        "HierarchyLoading",
        "HierarchyLoaded",
        "VersionLoading",
        "VersionMissing",
        "VersionLoaded",
        "ClientLoading",
        "ClientLoaded",
        "LibrariesLoading",
        "LibrariesFilter",
        "LibrariesLoaded",
        "LibraryFilesFilter",
        "LibraryFilesLoaded",
        "LoggerAbsent",
        "LoggerLoading",
        "LoggerLoaded",
        "AssetsAbsent",
        "AssetsLoading",
        "AssetsLoaded",
        "AssetsVerified",
        "JvmLoading",
        "JvmCandidate",
        "Reserved",
        "JvmPlatformUnsupported",
        "JvmDistributionNotFound",
        "JvmLoaded",
        "ResourcesDownloading",
        "ResourcesDownloaded",
        "DownloadProgress",
        "NativesExtracted",
        "VersionInvalidated",
        "VersionFetching",
        "VersionFetched",
        "QuickPlayFallback",
        "LegacyProxyFixed",
        "LegacyMergeSortFixed",
        "ResolutionFallback",
        "AuthlibFixed",
        "QuickPlayUnsupported",
        "ResolutionUnsupported",
        "Installing",
        "InstallerFetching",
        "InstallerFetched",
        "GameInstalling",
        "LibrariesChecking",
        "LibrariesDownloaded",
        "ProcessorRunning",
        "Installed",
    };
    // The tag is the index into kNames: tag 0 gives "FeaturesFilter" and tag 30
    // "NativesExtracted"; 49 or more gives "Unknown".
    return tag < kNames.size() ? kNames[tag] : "Unknown";
}

}  // namespace tessarine
