#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/updater/records.hpp"
#include "platform/dir.hpp"

namespace zolvantia::core {

// The version of this build; every caller passes it as the running version.
inline constexpr std::string_view kLauncherVersion = "0.4.1";

// Where the updater keeps its files, relative to the launcher folder.
inline constexpr std::string_view kUpdatesFolder = ".launcher-updates";
inline constexpr std::string_view kHighestReleasePath = ".launcher-updates/highest.json";
// Where the updater keeps what stood in the place of its own entries and could
// never be used there.
inline constexpr std::string_view kUpdatesQuarantine = ".launcher-updates/quarantine";

// A stable launcher version: major.minor.patch, ordered number by number.
struct LauncherVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    auto operator<=>(const LauncherVersion&) const = default;
};

// A semantic version without pre-release or build part, written canonically.
// Not a semantic version: "Неверная версия лаунчера"; one with a pre-release
// or build part: "Неверная версия стабильного лаунчера".
Result<LauncherVersion> parse_launcher_version(std::string_view text);

// Whole seconds since 1970-01-01 UTC; a clock before that gives 0.
std::uint64_t unix_now();

// The configuration under which release documents are checked: every address
// is the trust record's metadata address, the key is its key.
LauncherConfig release_trust_config(const UpdaterTrust& trust);

using Clock = std::uint64_t (*)();

// Accepts a signed release document for this product, platform and channel
// against the trust record, the running version and the highest document
// accepted before (when there is one). Reads the clock and nothing else.
Result<Release> accept_release(const UpdaterTrust& trust, std::string_view document,
                               std::string_view running_version,
                               std::optional<std::string_view> highest, Clock clock = &unix_now);

// The bytes of ".launcher-updates/highest.json" below the launcher folder, or
// nothing when it does not exist.
Result<std::optional<std::string>> read_highest_release(const platform::Dir& launcher_folder);

struct FetchedRelease {
    Release release;
    std::string document;  // exactly as fetched
};

// Fetches the document at the trust record's metadata address, accepts it
// against the stored highest document and stores it as the new highest one.
// Nothing is written on a failure.
Result<FetchedRelease> fetch_latest_release(const UpdaterTrust& trust,
                                            const std::filesystem::path& launcher_folder,
                                            std::string_view running_version);

}  // namespace zolvantia::core
