/*
 * Declares the single event type an install sends to its handler, with one nested payload struct
 * per event, grouped into base, Mojang and loader sets. Every payload field is a reference or a
 * plain value, so nothing in an event owns memory and it must not be kept after the handler
 * returns. A payload's tag is its position in the `Event` variant: `event_tag` reads it from a
 * value at run time, and `event_tag_of` works it out from a type at compile time. The static
 * assertions at the end pin the tags at each group's edges, so an insertion or reordering that
 * moves them stops the build.
 */
#pragma once

// The one event record of an install. Its tag (the variant's index) is one space from
// 0 to 48: the base installer's events, the Mojang layer's and the loader layer's, so
// that an event passes through every layer unchanged. Payloads are borrowed for the
// call; the parts held by non-const reference are the handler's to change, and the
// install goes on with what the handler left there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tessarine/gav.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// Why the loader's installer jar runs.
enum class InstallReason : std::uint8_t {
    // Each value is written out, so the numbers stay the same if the enumerators are reordered;
    // the underlying type keeps them to one byte.
    MissingVersion = 0,
    MissingLibrary = 1,
    MissingExtra = 2,
    MissingSrg = 3,
    MissingClient = 4,
    MissingUniversal = 5,
};

struct BaseEvent {
    struct FeaturesFilter {
        FeatureSet& features;
    };
    struct FeaturesLoaded {
        const FeatureSet& features;
    };
    struct HierarchyLoading {
        const std::string& version;
    };
    struct HierarchyLoaded {
        const Hierarchy& hierarchy;
    };
    struct VersionLoading {
        const std::string& version;
        const std::filesystem::path& file;
    };
    struct VersionMissing {
        const std::string& version;
        const std::filesystem::path& file;
        // The handler sets `retry` to ask for the missing document to be looked for again; the
        // hierarchy loader offers each missing version this way once.
        bool& retry;
    };
    struct VersionLoaded {
        const std::string& version;
        const std::filesystem::path& file;
    };
    struct ClientLoading {
        const std::filesystem::path& file;
    };
    struct ClientLoaded {
        const std::filesystem::path& file;
    };
    struct LibrariesLoading {};
    struct LibrariesFilter {
        // The list arrives in the state select_libraries builds (classifiers applied, rules
        // checked, one entry per library). Entries the handler removes or adds change what is
        // downloaded and put on the class path.
        std::vector<LoadedLibrary>& libraries;
    };
    struct LibrariesLoaded {
        const std::vector<LoadedLibrary>& libraries;
    };
    struct LibraryFilesFilter {
        // `class_files` is the class path in order, so moving an entry changes the order the
        // game's class loader searches. `natives_files` only feeds the natives folder.
        std::vector<std::filesystem::path>& class_files;
        std::vector<std::filesystem::path>& natives_files;
    };
    struct LibraryFilesLoaded {
        const std::vector<std::filesystem::path>& class_files;
        const std::vector<std::filesystem::path>& natives_files;
    };
    struct LoggerAbsent {};
    struct LoggerLoading {
        const std::string& id;
    };
    struct LoggerLoaded {
        const std::string& id;
    };
    struct AssetsAbsent {};
    struct AssetsLoading {
        const std::string& id;
    };
    struct AssetsLoaded {
        const std::string& id;
        std::size_t count;
    };
    struct AssetsVerified {
        const std::string& id;
        std::size_t count;
    };
    struct JvmLoading {
        std::uint32_t major_version;
    };
    struct JvmCandidate {
        const std::filesystem::path& file;
        const std::string& version;
        bool compatible;
    };
    // Tag 23 is never sent; it keeps the tags of the later events in place.
    struct Reserved {};
    struct JvmPlatformUnsupported {};
    struct JvmDistributionNotFound {};
    struct JvmLoaded {
        const std::filesystem::path& file;
        const std::optional<std::string>& version;
        bool compatible;
    };
    struct ResourcesDownloading {
        // Setting `cancel` to true asks the install to skip the download;
        // BaseError::DownloadResourcesCancelled is the error kind for that outcome.
        bool& cancel;
    };
    struct ResourcesDownloaded {};
    struct DownloadProgress {
        std::uint32_t count;
        std::uint32_t total_count;
        std::uint32_t size;
        std::uint32_t total_size;
    };
    struct NativesExtracted {
        const std::filesystem::path& dir;
    };
};

struct MojEvent {
    // The local version document differed from the manifest and was deleted.
    struct VersionInvalidated {
        const std::string& version;
    };
    struct VersionFetching {
        const std::string& version;
    };
    struct VersionFetched {
        const std::string& version;
    };
    struct QuickPlayFallback {};
    struct LegacyProxyFixed {
        const std::string& host;
        std::uint16_t port;
    };
    struct LegacyMergeSortFixed {};
    struct ResolutionFallback {};
    struct AuthlibFixed {};
    struct QuickPlayUnsupported {};
    struct ResolutionUnsupported {};
};

struct ForgeEvent {
    struct Installing {
        const std::filesystem::path& dir;
        // Which file was missing and made the loader's installer jar run.
        InstallReason reason;
    };
    struct InstallerFetching {
        const std::string& version;
    };
    struct InstallerFetched {
        const std::string& version;
    };
    struct GameInstalling {};
    struct LibrariesChecking {};
    struct LibrariesDownloaded {};
    struct ProcessorRunning {
        // The processor's library name; `task` is absent when the processor names no task.
        const Gav& name;
        const std::optional<std::string>& task;
    };
    struct Installed {};
};

using Event = std::variant<
    // 0..30: the base installer.
    BaseEvent::FeaturesFilter, BaseEvent::FeaturesLoaded, BaseEvent::HierarchyLoading,
    BaseEvent::HierarchyLoaded, BaseEvent::VersionLoading, BaseEvent::VersionMissing,
    BaseEvent::VersionLoaded, BaseEvent::ClientLoading, BaseEvent::ClientLoaded,
    BaseEvent::LibrariesLoading, BaseEvent::LibrariesFilter, BaseEvent::LibrariesLoaded,
    BaseEvent::LibraryFilesFilter, BaseEvent::LibraryFilesLoaded, BaseEvent::LoggerAbsent,
    BaseEvent::LoggerLoading, BaseEvent::LoggerLoaded, BaseEvent::AssetsAbsent,
    BaseEvent::AssetsLoading, BaseEvent::AssetsLoaded, BaseEvent::AssetsVerified,
    BaseEvent::JvmLoading, BaseEvent::JvmCandidate, BaseEvent::Reserved,
    BaseEvent::JvmPlatformUnsupported, BaseEvent::JvmDistributionNotFound, BaseEvent::JvmLoaded,
    BaseEvent::ResourcesDownloading, BaseEvent::ResourcesDownloaded, BaseEvent::DownloadProgress,
    BaseEvent::NativesExtracted,
    // 31..40: the Mojang layer.
    MojEvent::VersionInvalidated, MojEvent::VersionFetching, MojEvent::VersionFetched,
    MojEvent::QuickPlayFallback, MojEvent::LegacyProxyFixed, MojEvent::LegacyMergeSortFixed,
    MojEvent::ResolutionFallback, MojEvent::AuthlibFixed, MojEvent::QuickPlayUnsupported,
    MojEvent::ResolutionUnsupported,
    // 41..48: the loader layer.
    ForgeEvent::Installing, ForgeEvent::InstallerFetching, ForgeEvent::InstallerFetched,
    ForgeEvent::GameInstalling, ForgeEvent::LibrariesChecking, ForgeEvent::LibrariesDownloaded,
    ForgeEvent::ProcessorRunning, ForgeEvent::Installed>;

inline std::uint8_t event_tag(const Event& event) {
    // 49 alternatives fit in a byte. A variant left valueless by an exception has index
    // `std::variant_npos`, and narrowing it to `std::uint8_t` gives 255, the same value
    // `event_tag_of` gives for a type that is not an alternative.
    return static_cast<std::uint8_t>(event.index());
}

namespace detail {
// Only the partial specialisation for `std::variant` is defined, so using this with any other
// second argument fails to compile.
template <class T, class V>
struct EventIndex;
template <class T, class... Ts>
struct EventIndex<T, std::variant<Ts...>> {
    // Scans the alternatives at compile time and returns the first match. For
    // `BaseEvent::Reserved`, the 24th type, `same[23]` is the first true entry, so the value is
    // 23. A type listed twice gets its first position; a missing type gets 255.
    static constexpr std::uint8_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        for (std::uint8_t i = 0; i < sizeof...(Ts); ++i) {
            if (same[i]) {
                return i;
            }
        }
        return std::uint8_t{255};
    }();
};
}  // namespace detail

// The tag a payload type carries.
template <class T>
inline constexpr std::uint8_t event_tag_of = detail::EventIndex<T, Event>::value;

// The four tag checks guard the edges of each group. Adding one base event before
// `NativesExtracted` would make its tag 31 and every Mojang and loader tag one higher, and these
// assertions would then fail.
static_assert(std::variant_size_v<Event> == 49);
static_assert(event_tag_of<BaseEvent::Reserved> == 23);
static_assert(event_tag_of<BaseEvent::NativesExtracted> == 30);
static_assert(event_tag_of<MojEvent::ResolutionUnsupported> == 40);
static_assert(event_tag_of<ForgeEvent::Installed> == 48);

// The variant's name ("FeaturesFilter", "VersionInvalidated"), for diagnostics.
const char* event_name(std::uint8_t tag);

}  // namespace tessarine
