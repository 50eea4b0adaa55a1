/*
 * Adjusts a prepared launch command and then spawns the game. The authentication arguments are
 * swapped in place. The single --username, --uuid and --accessToken values in the game arguments
 * are replaced from the session. JVM properties that point the game's account services at the
 * configured base URL replace any existing ones with the same key. apply_memory_arguments strips
 * the user's heap, collector and crash-dump options and appends a fixed set. spawn_game refuses to
 * start when the maximum heap does not fit the machine's memory figures. finish_launch_arguments
 * first confirms that the command's --uuid still names the session's profile.
 */
#include "launcher-core/game/launch_command.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "launcher-core/game/memory_policy.hpp"
#include "launcher-core/game/uuid_text.hpp"
#include "platform_errors.hpp"
#include "tessarine/install/base/launch_arguments.hpp"

namespace zolvantia::core {
namespace {

// Returns the part before the first "=", or the whole argument when there is none, so "-Dx=1" and
// "-Dx=2" share the key "-Dx".
std::string_view arg_key(std::string_view arg) {
    return arg.substr(0, arg.find('='));
}

// N of the first "-Xmx<N>M" option: decimal, a "+" allowed before it, at most
// 32 bits.
std::optional<std::uint32_t> max_heap_mb(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        std::string_view text = arg;
        if (!text.starts_with("-Xmx") || !text.ends_with('M')) {
            continue;
        }
        // Drops the four-byte "-Xmx" prefix and the trailing "M". Example: "-Xmx8192M" gives
        // "8192", while "-Xmx8G" was skipped above because it ends in G.
        std::string_view number = text.substr(4, text.size() - 5);
        if (number.starts_with('+')) {
            number.remove_prefix(1);
        }
        if (number.empty() || !std::all_of(number.begin(), number.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::uint32_t value = 0;
        // from_chars accepts no "+", hence its removal above. A value above 4294967295 fails with
        // an out-of-range error and that argument is skipped.
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec != std::errc() || end != number.data() + number.size()) {
            continue;
        }
        // Only the first parseable -Xmx counts, and later ones are not looked at.
        return value;
    }
    return std::nullopt;
}

}  // namespace

Result<void> replace_arg_value(std::vector<std::string>& args, std::string_view key,
                               std::string_view value) {
    // Both a missing key and a repeated key fail, so the value written is never ambiguous.
    std::size_t count = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == key) {
            ++count;
            at = i;
        }
    }
    if (count != 1) {
        return invalid(kAmbiguousProfileText);
    }
    // A key in last place has no following value to replace.
    if (at + 1 == args.size()) {
        return invalid(kUnsupportedAuthText);
    }
    // Only the argument right after the key changes; a "--key=value" form is never matched, since
    // whole arguments are compared.
    args[at + 1] = std::string(value);
    return {};
}

Result<std::vector<std::string>> account_api_arguments(const url::Url& base) {
    // The base without query and fragment, its path ending in exactly one "/".
    std::string text = base.serialize(true);
    if (base.query()) {
        // Cuts the query and its "?" from the end of text; this relies on no fragment following it
        // in text.
        text.resize(text.size() - base.query()->size() - 1);
    }
    const std::string path = base.pathname();
    // The path is cut off, then put back with its trailing slashes trimmed and a single "/" added.
    // Example: "/api//" becomes "/api/".
    text.resize(text.size() - path.size());
    std::string_view trimmed = path;
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    text += trimmed;
    text += '/';
    // The directory URL is parsed again so the joins below resolve against it; without the
    // trailing "/", the last path segment would be replaced.
    auto directory = url::Url::parse(text);
    if (!directory) {
        return invalid(kBadAccountServiceText);
    }

    std::vector<std::string> out = {"-Dminecraft.api.env=custom"};
    // profiles and account resolve to the same reference. Example: a directory ending in "/api/"
    // with "discovery/minecraft/client" gives "-Dminecraft.api.discovery.host=" followed by that
    // directory with "discovery/minecraft/client" appended.
    static constexpr std::pair<std::string_view, std::string_view> kServices[] = {
        {"auth", "auth"},         {"account", "account"},
        {"profiles", "account"},  {"session", "session"},
        {"services", "services"}, {"discovery", "discovery/minecraft/client"},
    };
    for (const auto& [name, reference] : kServices) {
        auto resolved = directory->join(reference);
        if (!resolved) {
            return invalid(kBadAccountServiceText);
        }
        std::string arg = "-Dminecraft.api.";
        arg += name;
        arg += ".host=";
        arg += resolved->serialize();
        out.push_back(std::move(arg));
    }
    return out;
}

void filter_jvm_args(std::vector<std::string>& args, const std::vector<std::string>& replacements) {
    // Removes every argument whose key equals any replacement's key, including duplicates and bare
    // keys without "=".
    std::erase_if(args, [&](const std::string& arg) {
        const std::string_view key = arg_key(arg);
        return std::any_of(replacements.begin(), replacements.end(),
                           [&](const std::string& r) { return arg_key(r) == key; });
    });
}

bool is_allowed_jvm_arg(std::string_view arg) {
    // Arguments shorter than four bytes are kept without further checks.
    if (arg.size() < 4) {
        return true;
    }
    if (arg.starts_with("-Xmx") || arg.starts_with("-Xms")) {
        return false;
    }
    // Any "-XX:+Use…GC" or "-XX:-Use…GC" collector choice is dropped, so after
    // apply_memory_arguments the appended -XX:+UseZGC is the only one of this form.
    if ((arg.starts_with("-XX:+Use") || arg.starts_with("-XX:-Use")) && arg.ends_with("GC")) {
        return false;
    }
    if (arg.starts_with("-XX:G1") || arg.starts_with("-XX:+G1") || arg.starts_with("-XX:-G1")) {
        return false;
    }
    if (arg.starts_with("-XX:ErrorFile=") || arg.starts_with("-XX:HeapDumpPath=")) {
        return false;
    }
    static constexpr std::string_view kFixed[] = {
        "-XX:+ZGenerational",
        "-XX:-ZGenerational",
        "-XX:+HeapDumpOnOutOfMemoryError",
        "-XX:-HeapDumpOnOutOfMemoryError",
        "-XX:+CreateCoredumpOnCrash",
        "-XX:-CreateCoredumpOnCrash",
        "-XX:+DumpReplayDataOnError",
        "-XX:-DumpReplayDataOnError",
    };
    // These flags are matched exactly; apply_memory_arguments sets most of them again, so the
    // user's copies are dropped first.
    return std::find(std::begin(kFixed), std::end(kFixed), arg) == std::end(kFixed);
}

Result<void> apply_memory_arguments(std::vector<std::string>& args, std::uint32_t memory_mb) {
    // Accepts 2048 to 16384 in steps of 512: 4096 passes, while 3000 and 1024 fail.
    if (memory_mb < 2048 || memory_mb > 16384 || memory_mb % 512 != 0) {
        return invalid(kBadMemoryText);
    }
    // Removing these first makes the appended options the only heap, collector and dump settings
    // of these forms.
    std::erase_if(args, [](const std::string& arg) { return !is_allowed_jvm_arg(arg); });
    // The minimum heap is always 2048 MB, which the lower bound above keeps at or below the
    // maximum.
    args.push_back("-Xms2048M");
    args.push_back("-Xmx" + std::to_string(memory_mb) + "M");
    args.push_back("-XX:+UseZGC");
    args.push_back("-XX:+ZGenerational");
    args.push_back("-XX:-CreateCoredumpOnCrash");
    args.push_back("-XX:-HeapDumpOnOutOfMemoryError");
    args.push_back("-XX:-DumpReplayDataOnError");
    args.push_back("-XX:ErrorFile=/dev/null");
    return {};
}

Result<void> replace_auth_arguments(LaunchCommand& command, const Session& session,
                                    const url::Url& base) {
    // Each replacement below writes straight into command, so a failure after --username leaves
    // that value already replaced.
    if (auto checked = check_account_profile(session); !checked) {
        return checked;
    }
    const Profile& profile = session.selected_profile;
    if (auto replaced = replace_arg_value(command.game_args, "--username", profile.name);
        !replaced) {
        return replaced;
    }
    auto uuid = parse_uuid_text(profile.id);
    if (!uuid) {
        // The profile check admits only UUID texts.
        return invalid(kBadProfileText);
    }
    // The game gets the UUID in uuid_simple form, whatever form profile.id used.
    if (auto replaced = replace_arg_value(command.game_args, "--uuid", uuid_simple(*uuid));
        !replaced) {
        return replaced;
    }
    if (auto replaced = replace_arg_value(command.game_args, "--accessToken", session.access_token);
        !replaced) {
        return replaced;
    }
    auto api = account_api_arguments(base);
    if (!api) {
        return std::unexpected(api.error());
    }
    // Old properties with the same keys are removed first, so each service host appears once, at
    // the end of jvm_args.
    filter_jvm_args(command.jvm_args, *api);
    command.jvm_args.insert(command.jvm_args.end(), api->begin(), api->end());
    return {};
}

Result<void> finish_launch_arguments(LaunchCommand& command, const Session& session,
                                     const url::Url& base) {
    if (auto checked = check_account_profile(session); !checked) {
        return checked;
    }
    std::vector<std::string_view> values;
    // The loop stops one short of the end, so a trailing "--uuid" without a value is not
    // collected.
    for (std::size_t i = 0; i + 1 < command.game_args.size(); ++i) {
        if (command.game_args[i] == "--uuid") {
            values.push_back(command.game_args[i + 1]);
        }
    }
    const auto expected = parse_uuid_text(session.selected_profile.id);
    // Zero or several --uuid values leave named empty, and this fails as an account change.
    const auto named = values.size() == 1 ? parse_uuid_text(values.front()) : std::nullopt;
    if (!expected || !named || *expected != *named) {
        return invalid(kLaunchAccountChangedText);
    }
    // The full replacement runs only after this check, and it checks the profile once more.
    return replace_auth_arguments(command, session, base);
}

Result<GameProcess> spawn_game(const LaunchCommand& command, const MemoryProbe& memory) {
    // Without a parseable -Xmx, the memory check is skipped and the game is started anyway.
    if (auto heap = max_heap_mb(command.jvm_args)) {
        // A probe supplied by the caller takes precedence over the platform's figures.
        auto figures = memory ? memory() : platform::memory_figures();
        if (!figures) {
            return std::unexpected(io_error(figures.error()));
        }
        if (!enough_memory_to_start(*heap, *figures)) {
            return invalid(kLowMemoryText);
        }
    }
    // The install library's process command; what the start adds to it (the
    // null device, a session of its own, no Java option variables) is ours.
    tessarine::GameCommand game = tessarine::game_command(command);
    platform::SpawnOptions options;
    options.arguments = std::move(game.arguments);
    options.working_folder = std::move(game.working_dir);
    for (std::string_view name : kJavaOptionVariables) {
        options.removed_variables.emplace_back(name);
    }
    auto process = platform::spawn_process(game.program, options);
    if (!process) {
        return std::unexpected(io_error(process.error()));
    }
    // The process handle is moved out to the caller.
    return std::move(*process);
}

}  // namespace zolvantia::core
