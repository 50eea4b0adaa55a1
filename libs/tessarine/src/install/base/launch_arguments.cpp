/*
 * Builds the command line that starts the game. Argument templates come from the version
 * hierarchy: either structured JVM and game lists, expanded by feature set and platform, or a
 * single legacy string that is split on white space and paired with a fixed JVM template. The
 * `${...}` placeholders in those texts are then filled by one `PlaceholderPass` at a time. Each
 * pass is a variant whose active alternative decides which keys it can answer. `game_command`
 * finally joins program, JVM arguments, main class and game arguments in that order.
 */
#include "tessarine/install/base/launch_arguments.hpp"

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "tessarine/arguments.hpp"

namespace tessarine {

namespace {

// Tests a decoded code point, not a byte, so non-ASCII spaces such as U+3000 also split legacy
// arguments.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its code point; a byte that begins no
// well-formed sequence counts as one character that is not white space.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& c) {
    unsigned char lead = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length, e.g. 0xE2 gives 3 and 0x41 gives 1. A stray
    // continuation byte (0x80–0xBF) gets 1.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text, or malformed, advances only one byte, so the
    // caller resynchronises at the next byte.
    if (i + len > s.size() || !zolvantia::json::is_valid_utf8(s.substr(i, len))) {
        c = 0xFFFD;
        return 1;
    }
    auto decoded = zolvantia::json::decode_utf8(s.substr(i, len));
    // Anything other than exactly one decoded code point is reported as U+FFFD while still
    // consuming the whole sequence.
    c = decoded && decoded->size() == 1 ? (*decoded)[0] : 0xFFFD;
    return len;
}

// A path's text for a command line: bytes that do not form UTF-8 become U+FFFD.
std::string lossy_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    // Valid paths are returned as they are, without the per-character walk below.
    if (zolvantia::json::is_valid_utf8(raw)) {
        return raw;
    }
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        char32_t c = 0;
        std::size_t len = next_char(raw, i, c);
        // `len == 1` separates a bad byte from a real, valid three-byte U+FFFD in the path, which
        // is copied through unchanged. For example, "a\xFFb" becomes "a", EF BF BD, "b".
        if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(raw[i]) >= 0x80) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(raw, i, len);
        }
        i += len;
    }
    return out;
}

const char* version_type_text(VersionType type) {
    switch (type) {
        case VersionType::Release:
            return "release";
        case VersionType::Snapshot:
            return "snapshot";
        case VersionType::OldBeta:
            return "old_beta";
        case VersionType::OldAlpha:
            return "old_alpha";
    }
    // Reached only for a value outside the four listed enumerators.
    return "release";
}

// Writes 16 bytes as 32 lowercase hex digits with no dashes; a byte 0xAB becomes "ab".
std::string uuid_hex(const std::array<std::uint8_t, 16>& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : uuid) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Returns nullopt for keys this pass does not know, which leaves the placeholder in the text for a
// later pass.
std::optional<std::string> base_value(const BasePlaceholders& p, std::string_view key,
                                      const Platform& platform) {
    if (key == "classpath") {
        // With no class file list the placeholder still resolves, to an empty string.
        return p.class_files ? join_class_path(*p.class_files, platform) : std::string();
    }
    if (key == "classpath_separator") {
        return std::string(1, platform.classpath_separator);
    }
    if (key == "version_name") {
        // The first hierarchy entry names the version; the installer's version is used only when
        // the hierarchy is missing or empty.
        if (p.hierarchy && !p.hierarchy->empty()) {
            return p.hierarchy->front().id;
        }
        return p.installer ? p.installer->version : std::string();
    }
    if (key == "version_type") {
        if (p.hierarchy) {
            // Takes the type from the first entry that declares one. When none does, nullopt keeps
            // `${version_type}` unreplaced.
            for (const LoadedVersion& version : *p.hierarchy) {
                if (version.metadata.type) {
                    return std::string(version_type_text(*version.metadata.type));
                }
            }
        }
        return std::nullopt;
    }
    if (key == "game_directory") {
        return lossy_text(p.mc_dir);
    }
    if (key == "assets_root") {
        return lossy_text(p.assets_dir);
    }
    if (key == "game_assets") {
        return p.virtual_assets_dir ? std::optional(lossy_text(*p.virtual_assets_dir))
                                    : std::nullopt;
    }
    if (key == "assets_index_name") {
        return p.assets_index_name;
    }
    if (key == "natives_directory") {
        return lossy_text(p.natives_dir);
    }
    if (key == "library_directory") {
        return lossy_text(p.libraries_dir);
    }
    if (key == "launcher_name") {
        // Each launcher field falls back to a fixed default when there is no installer or the
        // installer leaves that field unset.
        return p.installer && p.installer->launcher_name ? *p.installer->launcher_name
                                                         : std::string("tessarine");
    }
    if (key == "launcher_version") {
        return p.installer && p.installer->launcher_version ? *p.installer->launcher_version
                                                            : std::string("5.0.5");
    }
    return std::nullopt;
}

std::optional<std::string> identity_value(const IdentityPlaceholders& p, std::string_view key) {
    if (key == "auth_player_name") {
        return p.username;
    }
    if (key == "auth_uuid") {
        return uuid_hex(p.uuid);
    }
    if (key == "auth_access_token") {
        return p.access_token;
    }
    if (key == "auth_xuid") {
        return p.xuid;
    }
    if (key == "user_type") {
        return p.user_type;
    }
    if (key == "clientid") {
        return p.client_id;
    }
    if (key == "auth_session") {
        // Without an access token the session text is empty rather than "token::<uuid>". Otherwise
        // it is e.g. "token:abc:0123…ef".
        if (p.access_token.empty()) {
            return std::string();
        }
        return fmt::format("token:{}:{}", p.access_token, uuid_hex(p.uuid));
    }
    if (key == "user_properties") {
        // Always an empty JSON object, whatever the identity holds.
        return std::string("{}");
    }
    return std::nullopt;
}

std::optional<std::string> resolution_value(const ResolutionPlaceholders& p, std::string_view key) {
    if (key == "resolution_width") {
        return std::to_string(p.width);
    }
    if (key == "resolution_height") {
        return std::to_string(p.height);
    }
    return std::nullopt;
}

std::optional<std::string> quick_play_value(const QuickPlay& p, std::string_view key) {
    // A key answers only when it matches the active alternative; e.g. a Multiplayer pass with host
    // "h" and port 25 gives "h:25" for quickPlayMultiplayer and nullopt for quickPlayPath.
    return std::visit(
        [&](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QuickPlay::Path>) {
                return key == "quickPlayPath" ? std::optional(v.path) : std::nullopt;
            } else if constexpr (std::is_same_v<T, QuickPlay::Singleplayer>) {
                return key == "quickPlaySingleplayer" ? std::optional(v.world) : std::nullopt;
            } else if constexpr (std::is_same_v<T, QuickPlay::Multiplayer>) {
                if (key != "quickPlayMultiplayer") {
                    return std::nullopt;
                }
                return fmt::format("{}:{}", v.host, v.port);
            } else {
                // The final branch handles every alternative not matched above and reads its
                // `realm` field.
                return key == "quickPlayRealms" ? std::optional(v.realm) : std::nullopt;
            }
        },
        p.value);
}

}  // namespace

// These texts still carry placeholders, which the base pass fills later.
std::vector<std::string> legacy_jvm_arguments() {
    return {
        "-Djava.library.path=${natives_directory}",
        "-Dminecraft.launcher.brand=${launcher_name}",
        "-Dminecraft.launcher.version=${launcher_version}",
        "-cp",
        "${classpath}",
    };
}

// Runs of white space collapse into one separator, and leading or trailing runs produce nothing.
// "--a  b " gives ["--a", "b"], and empty text gives an empty vector. Malformed bytes are kept
// inside the current argument.
std::vector<std::string> split_legacy_arguments(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t len = next_char(text, i, c);
        if (is_white_space(c)) {
            if (!current.empty()) {
                out.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.append(text.substr(i, len));
        }
        i += len;
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

ArgumentLists hierarchy_arguments(const Hierarchy& hierarchy, const FeatureSet& features,
                                  const Platform& platform) {
    ArgumentLists lists;
    // Entries are read in hierarchy order. Each one with structured arguments appends to both
    // lists.
    for (const LoadedVersion& version : hierarchy) {
        const VersionMetadata& metadata = version.metadata;
        if (metadata.arguments) {
            expand_arguments(lists.jvm, metadata.arguments->jvm, features, platform);
            expand_arguments(lists.game, metadata.arguments->game, features, platform);
            continue;
        }
        if (metadata.minecraft_arguments) {
            // Assignment, not appending: lists gathered from earlier entries are replaced, and the
            // break means no later entry is read.
            lists.jvm = legacy_jvm_arguments();
            lists.game = split_legacy_arguments(*metadata.minecraft_arguments);
            break;
        }
    }
    return lists;
}

// Replaces every "${path}". The search continues in `argument`, not in `out`, so a path that
// itself contains "${path}" is not expanded again. Example: "-Dx=${path}/a" with "/p" gives
// "-Dx=/p/a".
std::string expand_path_placeholder(std::string_view argument, std::string_view path) {
    static constexpr std::string_view kKey = "${path}";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = argument.find(kKey, pos);
        if (at == std::string_view::npos) {
            out.append(argument.substr(pos));
            return out;
        }
        out.append(argument.substr(pos, at - pos));
        out.append(path);
        pos = at + kKey.size();
    }
}

void expand_placeholders(std::vector<std::string>& texts, const PlaceholderPass& pass,
                         bool* replaced, const Platform& platform) {
    auto lookup = [&](std::string_view key) -> std::optional<std::string> {
        return std::visit(
            [&](const auto& p) -> std::optional<std::string> {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, BasePlaceholders>) {
                    return base_value(p, key, platform);
                } else if constexpr (std::is_same_v<T, IdentityPlaceholders>) {
                    return identity_value(p, key);
                } else if constexpr (std::is_same_v<T, ResolutionPlaceholders>) {
                    return resolution_value(p, key);
                } else {
                    return quick_play_value(p, key);
                }
            },
            pass);
    };
    // Only resolution and quick-play passes report substitutions. `*replaced` is only ever set to
    // true, never cleared, so the caller must initialise it.
    const bool reports = std::holds_alternative<ResolutionPlaceholders>(pass) ||
                         std::holds_alternative<QuickPlay>(pass);
    for (std::string& text : texts) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t open = text.find("${", pos);
            if (open == std::string::npos) {
                break;
            }
            // The key runs to the first '}' after "${". An unterminated "${" ends the scan of that
            // text.
            std::size_t close = text.find('}', open + 2);
            if (close == std::string::npos) {
                break;
            }
            std::optional<std::string> value =
                lookup(std::string_view(text).substr(open + 2, close - open - 2));
            if (!value) {
                // An unknown key is skipped over and left in place for another pass.
                pos = close + 1;
                continue;
            }
            text.replace(open, close - open + 1, *value);
            // Resuming after the inserted value keeps a value containing "${" from being expanded
            // in the same pass. For "${a}x" with a = "12", the text becomes "12x" and the scan
            // resumes at 2.
            pos = open + value->size();
            if (reports && replaced) {
                *replaced = true;
            }
        }
    }
}

// An empty list gives an empty string. The separator goes only between entries.
std::string join_class_path(const std::vector<std::filesystem::path>& files,
                            const Platform& platform) {
    std::string out;
    bool first = true;
    for (const auto& file : files) {
        if (!first) {
            out += platform.classpath_separator;
        }
        first = false;
        std::string text = lossy_text(file);
        // An entry containing the separator is wrapped in double quotes so it is not read as two
        // entries.
        if (text.find(platform.classpath_separator) != std::string::npos) {
            out += '"';
            out += text;
            out += '"';
        } else {
            out += text;
        }
    }
    return out;
}

GameCommand game_command(const Game& game) {
    GameCommand command;
    command.program = game.jvm_file;
    command.working_dir = game.mc_dir;
    // The order matters: JVM options must come before the main class, and everything after it goes
    // to the game.
    command.arguments = game.jvm_args;
    command.arguments.push_back(game.main_class);
    command.arguments.insert(command.arguments.end(), game.game_args.begin(), game.game_args.end());
    return command;
}

}  // namespace tessarine
