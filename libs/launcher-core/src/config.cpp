/*
 * Reads the launcher configuration and the updater trust record from JSON, and exposes the texts
 * embedded in the binary as string views. The embedded bytes lie between a start symbol and an end
 * symbol defined outside C++, so each view's length is their distance and no terminator is needed.
 * Both read functions go through the shared records below.
 */
#include "launcher-core/config.hpp"

#include "launcher-core/json_values.hpp"

// Start and end markers of each embedded text; the length computed below treats each end symbol as
// one past the last byte.
extern "C" const unsigned char zv_launcher_config[];
extern "C" const unsigned char zv_launcher_config_end[];
extern "C" const unsigned char zv_updater_trust[];
extern "C" const unsigned char zv_updater_trust_end[];

namespace zolvantia::core {

// The embedded texts are strict: every key once, nothing else.
const json::Record<LauncherConfig>& json_record(json::tag<LauncherConfig>) {
    using json::field;
    // Built once on first call and returned by reference, so every read shares it; only the object
    // form is accepted.
    static const json::Record<LauncherConfig> record(
        "LauncherConfig",
        {
            field<&LauncherConfig::catalog_url>("catalogUrl"),
            field<&LauncherConfig::auth_base_url>("authBaseUrl"),
            field<&LauncherConfig::public_key>("publicKey"),
            field<&LauncherConfig::download_origins>("downloadOrigins"),
            field<&LauncherConfig::development>("development"),
            field<&LauncherConfig::portable_data>("portableData"),
            field<&LauncherConfig::local_client>("localClient"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

const json::Record<UpdaterTrust>& json_record(json::tag<UpdaterTrust>) {
    using json::field;
    // Same rules as the record above: unknown keys refused and no array form.
    static const json::Record<UpdaterTrust> record(
        "UpdaterTrust",
        {
            field<&UpdaterTrust::metadata_url>("metadataUrl"),
            field<&UpdaterTrust::public_key>("publicKey"),
            field<&UpdaterTrust::installed_sequence>("installedSequence"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

Result<LauncherConfig> read_launcher_config(std::string_view text) {
    return read_json_record<LauncherConfig>(text);
}

Result<UpdaterTrust> read_updater_trust(std::string_view text) {
    return read_json_record<UpdaterTrust>(text);
}

std::string_view embedded_launcher_config() {
    // The view points into static storage, so it stays valid for the whole run and needs no copy.
    return {reinterpret_cast<const char*>(zv_launcher_config),
            static_cast<std::size_t>(zv_launcher_config_end - zv_launcher_config)};
}

std::string_view embedded_updater_trust() {
    return {reinterpret_cast<const char*>(zv_updater_trust),
            static_cast<std::size_t>(zv_updater_trust_end - zv_updater_trust)};
}

}  // namespace zolvantia::core
