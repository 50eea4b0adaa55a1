#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "launcher-core/account/session.hpp"
#include "launcher/app.hpp"
#include "platform/dir.hpp"

namespace zolvantia::app {

// The start-up view of the page.
struct Bootstrap {
    std::string version;
    bool development = false;
    std::optional<core::Profile> profile;
    std::string data_directory;
    std::string auth_host;
    std::string registration_url;
    std::uint32_t ram_mb = 0;
    bool automatic_memory = false;
    bool running = false;
    // The Play in flight, for a page loaded while it runs.
    std::optional<PlayRecord::InFlight> play;
    bool local_client = false;
    std::vector<std::string> prepared_profiles;
    std::optional<std::string> update_recovery;
};

// Compact JSON, keys in the page's order.
const json::Record<Bootstrap>& json_record(json::tag<Bootstrap>);
std::string write_bootstrap(const Bootstrap& view);

// Gathers the start-up view; a failure is the one message to answer.
std::expected<Bootstrap, std::string> bootstrap(App& app);

inline constexpr std::string_view kNeoForgeVersionDocument =
    "runtime/versions/neoforge-21.1.252/neoforge-21.1.252.json";

// The name of one entry of "instances" when it is a prepared server: a real
// folder named as a server id, whose ".zolvantia/state.json" is a JSON object
// with an integer `sequence` of at least 1. Every failure means "not prepared".
std::optional<std::string> read_instance_sequence(const std::filesystem::path& instances,
                                                  const platform::DirEntry& entry);

// The prepared servers below the data folder, in the system's listing order.
std::vector<std::string> list_prepared_profiles(const std::filesystem::path& data_dir);

// Whether the state file's bytes carry a usable `sequence`.
bool state_has_sequence(std::string_view bytes);

}  // namespace zolvantia::app
