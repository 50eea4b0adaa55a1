/*
 * Picks the run's start mode from the first argument and the running file's path; a missing
 * argument matches neither flag and falls through.
 */
#include "start_mode.hpp"

#include "launcher-core/updater/helper.hpp"

namespace zolvantia::launcher {

StartMode choose_start_mode(std::optional<std::string_view> first_argument,
                            const std::optional<std::filesystem::path>& executable) {
    if (first_argument == "--apply-launcher-update") {
        return StartMode::ApplyUpdate;
    }
    // Checked before the command-line flag, so a helper copy restores even when started with
    // --update-launcher-cli.
    if (executable && core::is_update_helper(*executable)) {
        return StartMode::RestoreUpdate;
    }
    if (first_argument == "--update-launcher-cli") {
        return StartMode::UpdateCli;
    }
    return StartMode::Window;
}

}  // namespace zolvantia::launcher
