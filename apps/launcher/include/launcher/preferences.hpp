#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zolvantia::app {

// The player's memory settings, ".zolvantia/preferences.json" in the data folder.
struct Preferences {
    std::uint32_t ram_mb = 10240;
    bool automatic_memory = true;

    bool operator==(const Preferences&) const = default;
};

inline constexpr std::string_view kPreferencesPath = ".zolvantia/preferences.json";
inline constexpr Preferences kDefaultPreferences{.ram_mb = 10240, .automatic_memory = true};

// One object: `ramMb` (required, 0..4294967295) and `automaticMemory`
// (optional, false when absent); any other or repeated key fails. A failure is
// the reader's text.
std::expected<Preferences, std::string> read_preferences(std::string_view bytes);

// 2048 to 16384 MB in steps of 512.
bool valid_ram_amount(std::uint32_t ram_mb);

// What the launcher starts with given the file's bytes (or none when it could
// not be read): the defaults for an unreadable file, and for an amount outside
// the rule 10240 MB with automatic memory on.
Preferences preferences_at_start(const std::expected<std::string, std::string>& bytes);

}  // namespace zolvantia::app
