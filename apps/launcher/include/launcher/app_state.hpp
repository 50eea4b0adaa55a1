#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "launcher-core/account/discord.hpp"
#include "launcher-core/account/session_slot.hpp"
#include "launcher-core/config.hpp"
#include "launcher/operation_lock.hpp"
#include "launcher/preferences.hpp"
#include "launcher/slot.hpp"
#include "platform/lock_file.hpp"

namespace zolvantia::app {

// A pending Discord sign-in; its fields belong to the account code.
using DiscordFlow = core::DiscordFlow;

// What the update commands keep between calls: the version of the release
// that the last check found.
struct UpdateFound {
    std::string version;
};

// The state every command shares, made once by the setup step and kept for the
// life of the process. Slots nest only in this order: update_lock,
// discord_flow, session_slot, preferences_slot.
struct AppState {
    AppState(core::LauncherConfig config_, std::filesystem::path data_dir_,
             core::UpdaterTrust trust, std::optional<platform::LockFile> installation_lock_,
             Preferences preferences)
        : installation_lock(std::move(installation_lock_)),
          config(std::move(config_)),
          data_dir(std::move(data_dir_)),
          updater_trust(std::move(trust)),
          preferences_slot(preferences) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Held for the life of the process in an installed configuration; never read.
    const std::optional<platform::LockFile> installation_lock;
    const core::LauncherConfig config;
    const std::filesystem::path data_dir;
    core::SessionSlot session_slot;
    Slot<std::optional<DiscordFlow>> discord_flow;
    // A cell of its own: the game-exit watcher keeps it after its command ended.
    const std::shared_ptr<std::atomic<bool>> game_running =
        std::make_shared<std::atomic<bool>>(false);
    const core::UpdaterTrust updater_trust;
    Slot<std::optional<UpdateFound>> update_lock;
    OperationLock operation_lock;
    Slot<Preferences> preferences_slot;
    // Set by the first acknowledge_launcher_update that succeeds; never cleared.
    std::atomic<bool> startup_acknowledged{false};
};

}  // namespace zolvantia::app
