#include "commands/command_support.hpp"
#include "launcher-core/updater/confirmation.hpp"

namespace zolvantia::app {

// The launcher's own updates.

CommandOutcome check_launcher_update(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome install_launcher_update(App& app, Arguments&) {
    return not_available(
        app, {.needs_acknowledgement = true, .operation_lock = true, .game_text = kGameUpdateText});
}

// Confirms a pending launcher update, if any, and opens the gate of
// launch_game and install_launcher_update.
CommandOutcome acknowledge_launcher_update(App& app) {
    auto executable = app.executable_path();
    if (!executable) {
        return refuse(executable.error().message());
    }
    AppState& state = app.state();
    auto confirmed = core::confirm_started_update(state.updater_trust, *executable, kAppVersion);
    if (!confirmed) {
        return refuse(core::error_message(confirmed.error()));
    }
    state.startup_acknowledged.store(true);
    return std::string("null");
}

}  // namespace zolvantia::app
