#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher/app.hpp"
#include "launcher/app_state.hpp"

namespace zolvantia::app {

struct SetupOptions {
    // The configuration text; the embedded one when not given.
    std::optional<std::string> launcher_config;
    // The running executable's path (portable data folder, installation lock).
    ExecutablePath executable_path;
    // The per-user data folder; platform::user_data_dir when not given.
    std::function<platform::Result<std::filesystem::path>()> user_data_dir;
};

// The data folder of a configuration: `data` next to the executable (portable)
// or the application's folder in the per-user data folder, then `stable`, or
// `development/<first 12 hex digits of SHA-256 of the publicKey text>`.
std::expected<std::filesystem::path, std::string> data_folder_path(
    const core::LauncherConfig& config, const SetupOptions& options);

// The setup of a windowed start, short of the window: reads the configuration,
// opens the data folder (at its real location: links above it are resolved
// once, links from it down are refused), takes the installation lock in an
// installed configuration, reads the preferences and makes the shared state. A
// failure is the message the start shows before it ends.
std::expected<std::unique_ptr<AppState>, std::string> setup_app(core::UpdaterTrust trust,
                                                                const SetupOptions& options = {});

}  // namespace zolvantia::app
