#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/account/session.hpp"
#include "launcher-core/error.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "tessarine/install/base/installer.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

// The game command as the install library answers it (the Java executable,
// the instance folder as the working folder, the main class and both argument
// lists), finished here before the start.
using LaunchCommand = tessarine::Game;

// The started game. Dropping it leaves the game running.
using GameProcess = platform::Process;

inline constexpr std::string_view kAmbiguousProfileText =
    "Команда игры содержит неоднозначный профиль";
inline constexpr std::string_view kUnsupportedAuthText =
    "Версия игры не поддерживает выбранную авторизацию";
inline constexpr std::string_view kBadAccountServiceText = "Неверный адрес сервиса аккаунтов";
inline constexpr std::string_view kBadMemoryText = "Недопустимый объём памяти";
inline constexpr std::string_view kLaunchAccountChangedText =
    "При подготовке игры изменился ZOLV ID";

// Puts `value` after the one element equal to `key`. No such element or more
// than one: kAmbiguousProfileText; the key last: kUnsupportedAuthText.
Result<void> replace_arg_value(std::vector<std::string>& args, std::string_view key,
                               std::string_view value);

// "-Dminecraft.api.env=custom" and the six service host properties, each
// resolved against `base` with its path ending in exactly one "/".
Result<std::vector<std::string>> account_api_arguments(const url::Url& base);

// Removes every argument whose key (the text before its first "=") is the key
// of one of `replacements`.
void filter_jvm_args(std::vector<std::string>& args, const std::vector<std::string>& replacements);

// False for the memory, collector and crash-dump options the launcher sets itself.
bool is_allowed_jvm_arg(std::string_view arg);

// Drops every option is_allowed_jvm_arg refuses and appends the launcher's
// eight: a 2048 MiB initial heap, `memory_mb` as the maximum, generational
// ZGC, and no core, heap or replay dumps (the error file goes to /dev/null).
Result<void> apply_memory_arguments(std::vector<std::string>& args, std::uint32_t memory_mb);

// The account's name, UUID and token in the game arguments, and the account
// service properties at the end of the JVM arguments (earlier ones removed).
Result<void> replace_auth_arguments(LaunchCommand& command, const Session& session,
                                    const url::Url& base);

// The last step before the start: the command must still name the session's
// account in its one "--uuid" (else kLaunchAccountChangedText), then
// replace_auth_arguments with that session.
Result<void> finish_launch_arguments(LaunchCommand& command, const Session& session,
                                     const url::Url& base);

using MemoryProbe = std::function<platform::Result<platform::MemoryFigures>()>;

// Starts the game: checks the free memory against the first "-Xmx<N>M"
// option, then runs `jvm_file` in `mc_dir` in a session of its own, with
// the null device as its standard streams, none of our descriptors and
// without the Java option variables of the environment. `memory` reads the
// system's figures (the real ones when empty).
Result<GameProcess> spawn_game(const LaunchCommand& command, const MemoryProbe& memory = {});

// The variables that would let the environment add options to the game's JVM.
inline constexpr std::string_view kJavaOptionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                                            "JDK_JAVA_OPTIONS"};

}  // namespace zolvantia::core
