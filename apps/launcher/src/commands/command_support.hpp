#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arguments.hpp"
#include "launcher-core/error.hpp"
#include "launcher/app.hpp"
#include "launcher/dispatcher.hpp"

namespace zolvantia::app {

// A command's body: runs on a worker of the task runner.
using Handler = CommandOutcome (*)(App&, Arguments&);

// A command's failure: its one message. Each form converts to a command's outcome
// and to any other result whose failure is that message.
inline std::unexpected<std::string> refuse(std::string_view text) {
    return std::unexpected(std::string(text));
}

// A failure of the launcher's own code, as its text for the player.
inline std::unexpected<std::string> refuse(core::CoreError error) {
    return refuse(core::error_message(std::move(error)));
}

// A failure of a step with its own words for a network failure: those words and
// the network sentence, without the transport's details; any other failure as its
// text.
inline std::unexpected<std::string> refuse(core::CoreError error, std::string_view network_words) {
    return refuse(core::with_network_wording(std::move(error), network_words));
}

// Takes one argument or ends the command with its refusal.
#define ZV_TAKE(var, expr)                              \
    auto var = (expr);                                  \
    if (!var) {                                         \
        return std::unexpected(std::move(var.error())); \
    }

inline constexpr std::string_view kGameAccountText = "Заверши игру перед сменой аккаунта";
inline constexpr std::string_view kGameRenewText = "Заверши игру перед обновлением сессии";
inline constexpr std::string_view kGameLogoutText = "Заверши игру перед выходом из аккаунта";
inline constexpr std::string_view kGameSkinText = "Заверши Minecraft перед изменением скина";
inline constexpr std::string_view kGameUpdateText = "Закрой Minecraft перед обновлением лаунчера";
inline constexpr std::string_view kGameBuildText = "Игра уже запущена";

// Guards a command applies on entry. One set is checked in this order: the
// start-up acknowledgement, the operation lock, a running game. A command whose
// guards come in another order, or with other steps between them, checks them
// in several sets, in its own order.
struct Guards {
    bool needs_acknowledgement = false;
    bool operation_lock = false;
    std::string_view busy_text = kBusyText;
    std::string_view game_text = {};  // empty: works while a game runs
};

inline constexpr Guards kOperationOnly{.operation_lock = true};

// Checks a set of guards; on success holds the operation lock when the set
// takes it. A refusal has taken nothing.
std::expected<std::optional<OperationLock::Held>, std::string> enter_guards(App& app,
                                                                            const Guards& guards);

// The commands, one group a file; the dispatcher's table names them.
CommandOutcome run_bootstrap(App& app, Arguments& args);
CommandOutcome load_catalog(App& app, Arguments& args);

CommandOutcome login(App& app, Arguments& args);
CommandOutcome logout(App& app, Arguments& args);
CommandOutcome renew_account(App& app, Arguments& args);
CommandOutcome register_account(App& app, Arguments& args);
CommandOutcome auth_capabilities(App& app, Arguments& args);
CommandOutcome open_registration(App& app, Arguments& args);
CommandOutcome begin_discord_login(App& app, Arguments& args);
CommandOutcome poll_discord_login(App& app, Arguments& args);
CommandOutcome cancel_discord_login(App& app, Arguments& args);
CommandOutcome get_skin(App& app, Arguments& args);
CommandOutcome upload_skin(App& app, Arguments& args);
CommandOutcome reset_skin(App& app, Arguments& args);

CommandOutcome prepare_server(App& app, Arguments& args);
CommandOutcome launch_game(App& app, Arguments& args);
CommandOutcome memory_status(App& app, Arguments& args);
CommandOutcome save_preferences(App& app, Arguments& args);
CommandOutcome open_client_folder(App& app, Arguments& args);

CommandOutcome check_launcher_update(App& app, Arguments& args);
CommandOutcome install_launcher_update(App& app, Arguments& args);
// Runs on the dispatching thread, not on a worker.
CommandOutcome acknowledge_launcher_update(App& app);

}  // namespace zolvantia::app
