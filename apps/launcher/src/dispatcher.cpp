#include "launcher/dispatcher.hpp"

#include <exception>
#include <optional>

#include "arguments.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/updater/confirmation.hpp"
#include "launcher/bootstrap.hpp"

namespace zolvantia::app {
namespace {

using Handler = CommandOutcome (*)(App&, Arguments&);

CommandOutcome refuse(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Takes one argument or ends the command with its refusal.
#define ZV_TAKE(var, expr)                              \
    auto var = (expr);                                  \
    if (!var) {                                         \
        return std::unexpected(std::move(var.error())); \
    }

// A fault inside the back end itself (out of memory and the like); the call
// is still answered once.
constexpr std::string_view kInternalFailureText = "Внутренняя ошибка лаунчера. Повтори попытку";

constexpr std::string_view kGameAccountText = "Заверши игру перед сменой аккаунта";
constexpr std::string_view kGameRenewText = "Заверши игру перед обновлением сессии";
constexpr std::string_view kGameLogoutText = "Заверши игру перед выходом из аккаунта";
constexpr std::string_view kGameSkinText = "Заверши Minecraft перед изменением скина";
constexpr std::string_view kGameUpdateText = "Закрой Minecraft перед обновлением лаунчера";
constexpr std::string_view kGameBuildText = "Игра уже запущена";

// The guards a command applies on entry, in this order: the start-up
// acknowledgement, the operation lock, a running game.
struct Guards {
    bool needs_acknowledgement = false;
    bool operation_lock = false;
    std::string_view busy_text = kBusyText;
    std::string_view game_text = {};  // empty: works while a game runs
};

// The body of a command whose work has not come to this build yet: its guards
// hold as they will, and then it says plainly that the action is missing.
CommandOutcome not_available(App& app, const Guards& guards) {
    AppState& state = app.state();
    if (guards.needs_acknowledgement && !state.startup_acknowledged.load()) {
        return refuse(kStartupPendingText);
    }
    std::optional<OperationLock::Held> held;
    if (guards.operation_lock) {
        held = state.operation_lock.try_acquire();
        if (!held) {
            return refuse(guards.busy_text);
        }
    }
    if (!guards.game_text.empty() && state.game_running->load()) {
        return refuse(guards.game_text);
    }
    return refuse(kNotAvailableText);
}

constexpr Guards kAccountGuards{.operation_lock = true, .game_text = kGameAccountText};
constexpr Guards kSkinGuards{.operation_lock = true, .game_text = kGameSkinText};
constexpr Guards kBuildGuards{
    .operation_lock = true, .busy_text = kBuildBusyText, .game_text = kGameBuildText};
constexpr Guards kLaunchGuards{.needs_acknowledgement = true,
                               .operation_lock = true,
                               .busy_text = kBuildBusyText,
                               .game_text = kGameBuildText};
constexpr Guards kOperationOnly{.operation_lock = true};
constexpr Guards kNoGuards{};

CommandOutcome login(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    return not_available(app, kAccountGuards);
}

CommandOutcome logout(App& app, Arguments&) {
    return not_available(app, {.operation_lock = true, .game_text = kGameLogoutText});
}

CommandOutcome get_skin(App& app, Arguments&) {
    return not_available(app, kSkinGuards);
}

CommandOutcome run_bootstrap(App& app, Arguments&) {
    auto view = bootstrap(app);
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    return write_bootstrap(*view);
}

CommandOutcome reset_skin(App& app, Arguments&) {
    return not_available(app, kSkinGuards);
}

CommandOutcome upload_skin(App& app, Arguments& args) {
    ZV_TAKE(image, args.text("image"));
    ZV_TAKE(variant, args.text("variant"));
    return not_available(app, kSkinGuards);
}

CommandOutcome launch_game(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return not_available(app, kLaunchGuards);
}

CommandOutcome load_catalog(App& app, Arguments&) {
    AppState& state = app.state();
    auto held = state.operation_lock.try_acquire();
    if (!held) {
        return refuse(kBusyText);
    }
    auto view = core::load_catalog_view(state.config, state.data_dir, app.services().catalog);
    held->release();
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    return core::write_catalog_view(*view);
}

CommandOutcome renew_account(App& app, Arguments&) {
    return not_available(app, {.operation_lock = true, .game_text = kGameRenewText});
}

CommandOutcome memory_status(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome prepare_server(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return not_available(app, kBuildGuards);
}

CommandOutcome register_account(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    ZV_TAKE(confirmation, args.text("confirmation"));
    return not_available(app, kAccountGuards);
}

CommandOutcome save_preferences(App& app, Arguments& args) {
    ZV_TAKE(ram_mb, args.u32("ramMb"));
    ZV_TAKE(automatic_memory, args.boolean("automaticMemory"));
    return not_available(app, kOperationOnly);
}

CommandOutcome auth_capabilities(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome open_registration(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome poll_discord_login(App& app, Arguments&) {
    return not_available(app, kAccountGuards);
}

CommandOutcome open_client_folder(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    ZV_TAKE(logs, args.boolean("logs"));
    return not_available(app, kNoGuards);
}

CommandOutcome begin_discord_login(App& app, Arguments&) {
    return not_available(app, kAccountGuards);
}

CommandOutcome cancel_discord_login(App& app, Arguments&) {
    return not_available(app, kOperationOnly);
}

CommandOutcome check_launcher_update(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome install_launcher_update(App& app, Arguments&) {
    return not_available(
        app, {.needs_acknowledgement = true, .operation_lock = true, .game_text = kGameUpdateText});
}

#undef ZV_TAKE

// Runs on the dispatching thread: confirms a pending launcher update, if any,
// and opens the gate of launch_game and install_launcher_update.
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

struct Command {
    std::string_view name;
    Handler handler;  // null: acknowledge_launcher_update, on the calling thread
};

constexpr std::array<Command, 22> kCommands = {{
    {"login", &login},
    {"logout", &logout},
    {"get_skin", &get_skin},
    {"bootstrap", &run_bootstrap},
    {"reset_skin", &reset_skin},
    {"upload_skin", &upload_skin},
    {"launch_game", &launch_game},
    {"load_catalog", &load_catalog},
    {"renew_account", &renew_account},
    {"memory_status", &memory_status},
    {"prepare_server", &prepare_server},
    {"register_account", &register_account},
    {"save_preferences", &save_preferences},
    {"auth_capabilities", &auth_capabilities},
    {"open_registration", &open_registration},
    {"poll_discord_login", &poll_discord_login},
    {"open_client_folder", &open_client_folder},
    {"begin_discord_login", &begin_discord_login},
    {"cancel_discord_login", &cancel_discord_login},
    {"check_launcher_update", &check_launcher_update},
    {"install_launcher_update", &install_launcher_update},
    {"acknowledge_launcher_update", nullptr},
}};

static_assert([] {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (kCommands[i].name != kCommandNames[i]) {
            return false;
        }
    }
    return true;
}());

// Whole names only, byte for byte: no case folding, prefixes or aliases.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name.size() == name.size() && command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

CommandOutcome run_command(Handler handler, App& app, Arguments& args) {
    try {
        return handler(app, args);
    } catch (const std::exception&) {
        // The reply must still go out once; nothing of the failure is shown.
        return refuse(kInternalFailureText);
    }
}

}  // namespace

bool dispatch_command(App& app, std::string_view name, std::string_view args_json,
                      Responder reply) {
    const Command* command = find_command(name);
    if (command == nullptr) {
        return false;
    }
    if (command->handler == nullptr) {
        CommandOutcome outcome;
        try {
            outcome = acknowledge_launcher_update(app);
        } catch (const std::exception&) {
            outcome = refuse(kInternalFailureText);
        }
        reply(std::move(outcome));
        return true;
    }
    app.runner().spawn([&app, handler = command->handler,
                        args = Arguments(std::string(name), std::string(args_json)),
                        reply = std::move(reply)]() mutable {
        CommandOutcome outcome = run_command(handler, app, args);
        app.runner().to_main([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
            reply(std::move(outcome));
        });
    });
    return true;
}

}  // namespace zolvantia::app
