/*
 * Reads the saved memory preferences from JSON and decides what the launcher starts with.
 * read_preferences parses the strict file form, in which unknown keys are refused.
 * preferences_at_start falls back to kDefaultPreferences when the bytes are missing or unreadable,
 * or when they hold a RAM amount outside the allowed range.
 */
#include "launcher/preferences.hpp"

#include "json/document.hpp"
#include "json/record.hpp"

namespace zolvantia::app {
namespace {

// The file's own form: an absent automaticMemory reads as false.
struct PreferencesFile {
    std::uint32_t ram_mb = 0;
    bool automatic_memory = false;
};

const json::Record<PreferencesFile>& json_record(json::tag<PreferencesFile>) {
    static const json::Record<PreferencesFile> record(
        "Preferences",
        {
            json::field<&PreferencesFile::ram_mb>("ramMb"),
            json::field<&PreferencesFile::automatic_memory>("automaticMemory",
                                                            json::Presence::Default),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

}  // namespace

std::expected<Preferences, std::string> read_preferences(std::string_view bytes) {
    auto read = json::read_document<PreferencesFile>(bytes);
    if (!read) {
        return std::unexpected(read.error().text());
    }
    return Preferences{.ram_mb = read->ram_mb, .automatic_memory = read->automatic_memory};
}

bool valid_ram_amount(std::uint32_t ram_mb) {
    // 2048 to 16384 MB in steps of 512: 3072 passes, while 3000 fails because 3000 % 512 is 440,
    // and 16896 is above the limit.
    return ram_mb >= 2048 && ram_mb <= 16384 && ram_mb % 512 == 0;
}

Preferences preferences_at_start(const std::expected<std::string, std::string>& bytes) {
    if (!bytes) {
        return kDefaultPreferences;
    }
    auto read = read_preferences(*bytes);
    // An invalid RAM amount discards the whole file, automatic_memory included.
    if (!read || !valid_ram_amount(read->ram_mb)) {
        return kDefaultPreferences;
    }
    return *read;
}

}  // namespace zolvantia::app
