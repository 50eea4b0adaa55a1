#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/app.hpp"

namespace zolvantia::app {

// A command's answer: its result as JSON text ("null" for none), or the one
// message the page shows.
using CommandOutcome = std::expected<std::string, std::string>;
// Takes exactly one answer. It may be called on any thread; the dispatcher
// calls it on the main loop.
using Responder = std::move_only_function<void(CommandOutcome)>;

// The page's commands, in the order the dispatcher matches them.
inline constexpr std::array<std::string_view, 22> kCommandNames = {
    "login",
    "logout",
    "get_skin",
    "bootstrap",
    "reset_skin",
    "upload_skin",
    "launch_game",
    "load_catalog",
    "renew_account",
    "memory_status",
    "prepare_server",
    "register_account",
    "save_preferences",
    "auth_capabilities",
    "open_registration",
    "poll_discord_login",
    "open_client_folder",
    "begin_discord_login",
    "cancel_discord_login",
    "check_launcher_update",
    "install_launcher_update",
    "acknowledge_launcher_update",
};

inline constexpr std::string_view kBusyText = "Дождись завершения текущей операции";
inline constexpr std::string_view kBuildBusyText = "Сборка уже обновляется";
inline constexpr std::string_view kStartupPendingText = "Дождись завершения запуска лаунчера";
// A fault inside the back end itself (out of memory and the like); the call is
// still answered once, with this text.
inline constexpr std::string_view kInternalFailureText =
    "Внутренняя ошибка лаунчера. Повтори попытку";

// The one entry from the page into the back end; called on the main thread.
// For a known name it answers true and replies exactly once: at once for
// acknowledge_launcher_update, else from a task on the worker pool, through the
// main loop. For any other name it answers false and drops `reply` unanswered:
// the window refuses the call itself.
bool dispatch_command(App& app, std::string_view name, std::string_view args_json, Responder reply);

}  // namespace zolvantia::app
