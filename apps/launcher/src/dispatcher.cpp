/*
 * Routes a command name from the page to its handler and checks the shared guards that a handler
 * asks for. dispatch_command looks the name up in a fixed table. Most handlers run on a worker
 * through app.runner().spawn, and their outcome is posted back with to_main, so reply runs on the
 * main loop. The one entry without a handler runs acknowledge_launcher_update at once on the
 * calling thread. A std::exception from a handler becomes the internal-failure refusal, so the
 * reply still goes out.
 */
#include "launcher/dispatcher.hpp"

#include <exception>

#include "arguments.hpp"
#include "commands/command_support.hpp"

namespace zolvantia::app {

// The checks run in a fixed order: acknowledgement, then the operation lock, then the game. The
// held lock, or an empty optional when none was asked for, is returned for the caller to keep.
std::expected<std::optional<OperationLock::Held>, std::string> enter_guards(App& app,
                                                                            const Guards& guards) {
    AppState& state = app.state();
    if (guards.needs_acknowledgement && !state.startup_acknowledged.load()) {
        return std::unexpected(std::string(kStartupPendingText));
    }
    std::optional<OperationLock::Held> held;
    if (guards.operation_lock) {
        held = state.operation_lock.try_acquire();
        // try_acquire does not wait: a second operation is refused at once with busy_text.
        if (!held) {
            return std::unexpected(std::string(guards.busy_text));
        }
    }
    // If the game check fails after the lock was taken, the local held is destroyed with this
    // return rather than handed out.
    if (!guards.game_text.empty() && state.game_running->load()) {
        return std::unexpected(std::string(guards.game_text));
    }
    return held;
}

namespace {

struct Command {
    std::string_view name;
    Handler handler;  // null: acknowledge_launcher_update, on the calling thread
};

// The entries must match kCommandNames one by one, in the same order; the check below enforces
// this at compile time.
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
        // Returning false leaves the answer to an unknown name to the caller.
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
    // App is captured by reference, so it must outlive the spawned work. The name and arguments
    // are copied into owned strings because the views belong to the caller.
    app.runner().spawn([&app, handler = command->handler,
                        args = Arguments(std::string(name), std::string(args_json)),
                        reply = std::move(reply)]() mutable {
        CommandOutcome outcome = run_command(handler, app, args);
        // The outcome is moved onto the main loop, so reply never runs on the worker thread.
        app.runner().to_main([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
            reply(std::move(outcome));
        });
    });
    return true;
}

}  // namespace zolvantia::app
