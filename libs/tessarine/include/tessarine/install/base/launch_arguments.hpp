#pragma once

// The launch argument lists of a version hierarchy, their placeholders and the process
// command of a finished install.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/platform.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// The five JVM arguments of versions that only have `minecraftArguments`.
std::vector<std::string> legacy_jvm_arguments();

// Splits at every Unicode white-space character; no empty items.
std::vector<std::string> split_legacy_arguments(std::string_view text);

// The JVM and game arguments of a hierarchy, leaf first: a version with `arguments`
// adds its lists and the walk goes on; the first with `minecraftArguments` replaces
// both lists by the legacy ones and ends it.
struct ArgumentLists {
    std::vector<std::string> jvm;
    std::vector<std::string> game;
};
ArgumentLists hierarchy_arguments(const Hierarchy& hierarchy, const FeatureSet& features,
                                  const Platform& platform = current_platform());

// Every "${path}" replaced by `path`, left to right, without rescanning.
std::string expand_path_placeholder(std::string_view argument, std::string_view path);

// The values of the base pass.
struct BasePlaceholders {
    // The class path, canonical, in order.
    const std::vector<std::filesystem::path>* class_files = nullptr;
    std::filesystem::path natives_dir;
    std::filesystem::path mc_dir;
    std::filesystem::path libraries_dir;
    std::filesystem::path assets_dir;
    // The virtual assets folder, when the index has one.
    std::optional<std::filesystem::path> virtual_assets_dir;
    // The asset index id, when the hierarchy has one.
    std::optional<std::string> assets_index_name;
    const BaseInstaller* installer = nullptr;
    const Hierarchy* hierarchy = nullptr;
};

// The identity of the player, for the identity pass.
struct IdentityPlaceholders {
    std::string username;
    std::array<std::uint8_t, 16> uuid{};
    std::string access_token;
    std::string xuid;
    std::string user_type;
    std::string client_id;
};

struct ResolutionPlaceholders {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The quick play of the game's start: one key, by kind.
struct QuickPlay {
    struct Path {
        std::string path;
    };
    struct Singleplayer {
        std::string world;
    };
    struct Multiplayer {
        std::string host;
        std::uint16_t port = 0;
    };
    struct Realms {
        std::string realm;
    };
    std::variant<Path, Singleplayer, Multiplayer, Realms> value;
};

using PlaceholderPass =
    std::variant<BasePlaceholders, IdentityPlaceholders, ResolutionPlaceholders, QuickPlay>;

// One placeholder pass over `texts`, in place. A known key is replaced and the scan goes
// on after the inserted value, so a value is never scanned again by the same pass; an
// unknown key, or one without a value, stays. `replaced` is set when the resolution or
// quick-play pass replaces anything.
void expand_placeholders(std::vector<std::string>& texts, const PlaceholderPass& pass,
                         bool* replaced = nullptr, const Platform& platform = current_platform());

// The class path of the base pass: the platform's separator between entries, an entry
// that holds the separator enclosed in double quotes.
std::string join_class_path(const std::vector<std::filesystem::path>& files,
                            const Platform& platform = current_platform());

// The command that starts the game; nothing else is set (environment, streams).
struct GameCommand {
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::vector<std::string> arguments;
};
GameCommand game_command(const Game& game);

}  // namespace tessarine
