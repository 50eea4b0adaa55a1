/*
 * Turns loader version strings into install plans and finds which loader files are still missing.
 * fetch_maven_metadata downloads the repository's maven-metadata.xml (two documents for NeoForge),
 * maven_metadata_versions pulls the version texts out with expat, and loader_version_prefix picks
 * the highest candidate matching a game version. plan_loader maps a loader version to its game
 * version, coordinate, repository, profile and output flags and a check set. missing_loader_file
 * walks the files of that check set, either by a plain stat or through the base installer's check.
 */
#include "tessarine/install/loader/versions.hpp"

#include <expat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "install/decimal_piece.hpp"
#include "platform/file_io.hpp"
#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace {

ForgeError from_base(BaseError error) {
    return ForgeError{MojError{std::move(error)}};
}

ForgeError installer_not_found(const std::string& version) {
    return ForgeError{ForgeError::InstallerNotFound{version}};
}

// Splits on every separator and keeps empty pieces: "1..2" gives "1", "", "2", and an empty text
// gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// Up to four numbers, missing ones 0; nothing when one of the first `max` is not a number
// or fewer than `min` are given.
std::optional<std::array<std::uint16_t, 4>> parse_numbers(std::string_view text, std::size_t min,
                                                          std::size_t max) {
    // Example: ("20.4.1", 2, 3) gives {20, 4, 1, 0}; "20" fails the minimum of 2; with max 3,
    // "1.2.3.x" gives {1, 2, 3, 0}, since pieces past max are counted but never parsed.
    const auto pieces = split(text, '.');
    if (pieces.size() < min) {
        return std::nullopt;
    }
    // Zeroed so missing numbers compare as 0; max must stay at 4 or less to fit the array.
    std::array<std::uint16_t, 4> numbers{};
    for (std::size_t i = 0; i < pieces.size() && i < max; ++i) {
        auto n = parse_decimal_piece<std::uint16_t>(pieces[i]);
        if (!n) {
            return std::nullopt;
        }
        numbers[i] = *n;
    }
    return numbers;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// substr clamps, so a prefix longer than the text never matches rather than throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Parse state shared with the expat callbacks through user data. awaiting is set by a version
// start tag until its text is taken by settle or the element ends; text gathers character data
// meanwhile, and versions holds each settled text in document order.
struct XmlState {
    XML_Parser parser = nullptr;
    std::vector<std::string> versions;
    bool awaiting = false;
    std::string text;

    // Stopping makes the current XML_Parse call return an error, which ends
    // maven_metadata_versions with the versions found so far.
    void stop() { XML_StopParser(parser, XML_FALSE); }

    // A tag after the version's text ends that version.
    bool settle() {
        // Empty text is never settled, so the callers can tell a version that has no text yet.
        if (awaiting && !text.empty()) {
            versions.push_back(std::move(text));
            text.clear();
            awaiting = false;
            return true;
        }
        return false;
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
    auto& state = *static_cast<XmlState*>(data);
    // A start tag met while a version is still awaited with no text stops the parse; when text was
    // gathered, settle takes it first.
    if (!state.settle() && state.awaiting) {
        state.stop();
        return;
    }
    // Matches the bare element name at any depth, not only inside a versions list.
    if (std::string_view(name) == "version") {
        state.awaiting = true;
        state.text.clear();
    }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto& state = *static_cast<XmlState*>(data);
    // The usual close: settle takes the gathered text; an end tag while nothing is awaited is
    // ignored.
    if (state.settle() || !state.awaiting) {
        return;
    }
    // <version/> reports its end with no bytes of its own.
    if (std::string_view(name) != "version" || XML_GetCurrentByteCount(state.parser) == 0) {
        // So "<version/>" and an awaited version closed by another element's end tag both stop the
        // parse, while "<version></version>" is only skipped.
        state.stop();
        return;
    }
    state.awaiting = false;
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto& state = *static_cast<XmlState*>(data);
    // Text is kept verbatim, spaces and newlines included, and may arrive in several calls for one
    // element.
    if (state.awaiting) {
        state.text.append(text, static_cast<std::size_t>(length));
    }
}

// Reads the kept-open download handle until end of file; a result without a handle is reported as
// a bad descriptor on the downloaded file.
std::expected<std::string, BaseError> read_whole(const EntrySuccess& success) {
    std::string out;
    if (!success.inner.handle) {
        return std::unexpected(BaseError::io(EBADF, path_text(success.core.file)));
    }
    const int fd = success.inner.handle->get();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(BaseError::io(errno, path_text(success.core.file)));
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// With cut, everything from the first dash is dropped first: "21.1.77-beta" gives {21, 1, 77}. Two
// or three dotted numbers are needed, and a fourth piece is ignored unparsed.
std::optional<LoaderNumbers> parse_loader_version(std::string_view text, bool cut) {
    if (cut) {
        text = text.substr(0, text.find('-'));
    }
    auto numbers = parse_numbers(text, 2, 3);
    if (!numbers) {
        return std::nullopt;
    }
    return LoaderNumbers{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
}

// Returns the version texts in document order; a malformed document or a parse stopped by a
// callback still returns those gathered before that point, and a parser that cannot be created
// gives none.
std::vector<std::string> maven_metadata_versions(std::string_view xml) {
    // These three leading bytes are skipped before parsing when present.
    if (starts_with(xml, "\xEF\xBB\xBF")) {
        xml.remove_prefix(3);
    }
    XmlState state;
    // No namespace processing: a prefixed name arrives whole ("m:version") and never
    // equals "version". No external entity is ever loaded.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser) {
        return {};
    }
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    // Large documents go in pieces that fit expat's int length.
    constexpr std::size_t kPiece = 1 << 20;
    // Example: 2.5 MiB goes as 1 MiB, 1 MiB, then 0.5 MiB flagged last; an empty text makes one
    // final call of length zero.
    while (true) {
        const std::size_t n = std::min(xml.size(), kPiece);
        const bool last = n == xml.size();
        // Any failing piece ends the loop; what the callbacks gathered stays in state.
        if (XML_Parse(parser.get(), xml.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
            break;
        }
        xml.remove_prefix(n);
        if (last) {
            break;
        }
    }
    return std::move(state.versions);
}

// Downloads through cached entries without progress reporting; each entry is kept open so
// read_whole can read its body.
std::expected<MavenMetadata, ForgeError> fetch_maven_metadata(ForgeLoader loader,
                                                              const VendorHosts& hosts) {
    NoopDownloadHandler quiet;
    if (loader == ForgeLoader::NeoForge) {
        Batch batch;
        // Pushed in this order, so entries[0] is the neoforge artifact (primary) and entries[1]
        // the forge one (secondary).
        for (const char* artifact : {"neoforge", "forge"}) {
            Entry entry = new_cached_entry(hosts.neoforge_maven + "/net/neoforged/" + artifact +
                                           "/maven-metadata.xml");
            entry.keep_open = true;
            batch.push_back(std::move(entry));
        }
        auto result = run_batch_blocking(batch, quiet);
        // A batch that could not run at all is an internal error; failures of single entries come
        // back in result->errors and are reported as a download error carrying the whole batch
        // result.
        if (!result) {
            return std::unexpected(from_base(BaseError::internal(
                std::make_shared<ClientBuildError>(result.error()), "request neoforge repo")));
        }
        if (!result->errors.empty()) {
            return std::unexpected(from_base(BaseError{BaseError::Download{std::move(*result)}}));
        }
        MavenMetadata metadata;
        metadata.loader = loader;
        // Reached only when no errors were reported, so each entry is taken as a success.
        auto primary = read_whole(std::get<EntrySuccess>(result->entries[0]));
        if (!primary) {
            return std::unexpected(from_base(std::move(primary.error())));
        }
        auto secondary = read_whole(std::get<EntrySuccess>(result->entries[1]));
        if (!secondary) {
            return std::unexpected(from_base(std::move(secondary.error())));
        }
        metadata.primary = std::move(*primary);
        metadata.secondary = std::move(*secondary);
        return metadata;
    }
    Entry entry =
        new_cached_entry(hosts.forge_maven + "/net/minecraftforge/forge/maven-metadata.xml");
    entry.keep_open = true;
    // A cached entry's run writes the client lines of ZOLVANTIA_VERIFY_HTTP itself.
    EntryResult result = run_entry_blocking(entry, quiet);
    if (auto* failed = std::get_if<EntryError>(&result)) {
        return std::unexpected(
            from_base(BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}}));
    }
    auto text = read_whole(std::get<EntrySuccess>(result));
    if (!text) {
        return std::unexpected(from_base(std::move(text.error())));
    }
    // Forge has a single metadata document, so secondary stays empty.
    return MavenMetadata{std::move(*text), std::nullopt, loader};
}

// Builds the prefix a loader version must have for game_version, then returns the candidate from
// both documents with the highest numbers after that prefix. None means the game version has no
// prefix form, such as a NeoForge pre-release, or no candidate matched.
std::optional<std::string> loader_version_prefix(const MavenMetadata& metadata,
                                                 std::string_view game_version, bool stable) {
    std::string prefix;
    const bool neoforge = metadata.loader == ForgeLoader::NeoForge;
    // Forge versions read "<game>-<loader>", so the game version plus a dash is the prefix;
    // "1.7.10-pre4" is written with an underscore there.
    if (!neoforge) {
        prefix =
            game_version == "1.7.10-pre4" ? std::string("1.7.10_pre4") : std::string(game_version);
        prefix += "-";
    } else {
        std::array<std::uint16_t, 4> abc{};
        // Example: "1.21.1" parses to {21, 1, 0, 0} and gives prefix "21.1."; "1.20.1" is the one
        // game version kept as "1.20.1-".
        if (starts_with(game_version, "1.")) {
            const std::string_view rest = game_version.substr(2);
            if (contains(rest, "-pre") || contains(rest, "-rc") ||
                contains(rest, " Pre-Release ")) {
                return std::nullopt;
            }
            auto numbers = parse_numbers(rest, 1, 3);
            if (!numbers) {
                return std::nullopt;
            }
            abc = *numbers;
        } else {
            if (contains(game_version, "-pre") || contains(game_version, "-rc") ||
                contains(game_version, "-snapshot")) {
                return std::nullopt;
            }
            auto numbers = parse_loader_version(game_version, false);
            if (!numbers) {
                return std::nullopt;
            }
            abc = {(*numbers)[0], (*numbers)[1], (*numbers)[2], 0};
        }
        // Below 26 the prefix uses two numbers; from 26 on it uses all three.
        if (abc[0] < 26) {
            prefix = abc[0] == 20 && abc[1] == 1
                         ? std::string("1.20.1-")
                         : std::to_string(abc[0]) + "." + std::to_string(abc[1]) + ".";
        } else {
            prefix = std::to_string(abc[0]) + "." + std::to_string(abc[1]) + "." +
                     std::to_string(abc[2]) + ".";
        }
    }

    std::vector<std::string> candidates = maven_metadata_versions(metadata.primary);
    if (metadata.secondary) {
        for (auto& v : maven_metadata_versions(*metadata.secondary)) {
            candidates.push_back(std::move(v));
        }
    }
    // Candidates are ranked by lexicographic array comparison; only a strictly greater key
    // replaces the best, so among equal keys the first one seen stays.
    std::array<std::uint16_t, 4> best{};
    std::optional<std::string> found;
    for (auto& candidate : candidates) {
        if (!starts_with(candidate, prefix)) {
            continue;
        }
        // For a stable NeoForge pick, versions ending in "-beta" or containing "-alpha" are passed
        // over; Forge candidates are never filtered.
        if (neoforge && stable && (candidate.ends_with("-beta") || contains(candidate, "-alpha"))) {
            continue;
        }
        // Example: prefix "21.1." and "21.1.77-beta" leave "77", key {77, 0, 0, 0}; for Forge,
        // "1.20.1-47.2.0" leaves key {47, 2, 0, 0}.
        std::string_view rest = std::string_view(candidate).substr(prefix.size());
        rest = rest.substr(0, rest.find('-'));
        auto key = parse_numbers(rest, 1, 4);
        if (!key) {
            continue;
        }
        if (*key > best) {
            best = *key;
            found = candidate;
        }
    }
    return found;
}

// Derives everything an install needs from the loader version alone; a version whose form cannot
// be read, or whose id would not be a single safe file name, is reported as an installer not
// found.
std::expected<LoaderPlan, ForgeError> plan_loader(ForgeLoader loader, const std::string& version,
                                                  const VendorHosts& hosts) {
    std::string game_version;
    std::string repository_base;
    bool legacy_profile = false;
    bool check_outputs = false;
    int check_set = 1;
    std::string version_id;
    std::optional<Gav> coordinate;
    if (loader == ForgeLoader::NeoForge) {
        // These versions are published under the forge artifact and target game 1.20.1, always
        // with check set 3.
        if (version == "47.1.82" || starts_with(version, "1.20.1-")) {
            coordinate = new_gav("net.neoforged", "forge", version, std::nullopt, std::nullopt);
            game_version = "1.20.1";
            check_set = 3;
        } else {
            // Example: "21.1.77" gives game "1.21.1" and check set 3; "21.0.5" gives "1.21";
            // "26.1.0" gives "26.1" and "26.1.2" gives "26.1.2".
            auto numbers = parse_loader_version(version, true);
            if (!numbers) {
                return std::unexpected(installer_not_found(version));
            }
            const auto [a, b, c] = *numbers;
            coordinate = new_gav("net.neoforged", "neoforge", version, std::nullopt, std::nullopt);
            const std::string sa = std::to_string(a);
            const std::string sb = std::to_string(b);
            if (a >= 26) {
                game_version = c == 0 ? sa + "." + sb : sa + "." + sb + "." + std::to_string(c);
            } else {
                game_version = b != 0 ? "1." + sa + "." + sb : "1." + sa;
            }
            // Versions at or above 21.10.37 use check set 4, which looks for the patched client
            // instead of srg and extra jars.
            check_set = *numbers >= LoaderNumbers{21, 10, 37} ? 4 : 3;
        }
        repository_base = hosts.neoforge_maven;
        legacy_profile = false;
        check_outputs = true;
        version_id = "neoforge-" + version;
    } else {
        // Forge versions must contain a dash: the game version before it, the loader numbers after
        // it.
        const auto dash = version.find('-');
        if (dash == std::string::npos) {
            return std::unexpected(installer_not_found(version));
        }
        std::string game = version.substr(0, dash);
        game_version = game == "1.7.10_pre4" ? std::string("1.7.10-pre4") : game;
        coordinate = new_gav("net.minecraftforge", "forge", version, std::nullopt, std::nullopt);
        std::string_view numbers_text = std::string_view(version).substr(dash + 1);
        numbers_text = numbers_text.substr(0, numbers_text.find('-'));
        // Example: "1.20.1-47.2.0" gives {47, 2, 0, 0}: no legacy profile, outputs checked, and
        // check set 3 since it is at least 32.0.20. Numbers that cannot be read leave both flags
        // false and check set 1.
        auto numbers = parse_numbers(numbers_text, 2, 4);
        check_set = 1;
        if (numbers) {
            using N = std::array<std::uint16_t, 4>;
            legacy_profile = *numbers <= N{14, 23, 5, 2847};
            check_outputs = *numbers >= N{28, 1, 16, 0};
            check_set = *numbers < N{25, 0, 9, 0} ? 1 : *numbers < N{32, 0, 20, 0} ? 2 : 3;
        }
        repository_base = hosts.forge_maven;
        version_id = "forge-" + version;
    }
    if (!coordinate) {
        return std::unexpected(installer_not_found(version));
    }
    // The id names a folder and a file: one path component only.
    if (!is_safe_file_name(version_id)) {
        return std::unexpected(installer_not_found(version));
    }
    return LoaderPlan{LoaderTarget{std::move(game_version), std::move(*coordinate),
                                   std::move(repository_base), legacy_profile, check_outputs},
                      check_set, std::move(version_id)};
}

namespace {

// The walk of missing_loader_file over the plan's check set; `missing` tells whether a
// file is missing (or fails the walk with its error).
template <class Missing>
std::expected<std::optional<InstallReason>, BaseError> first_missing(
    const LoaderPlan& plan, const std::filesystem::path& libraries_dir,
    const std::vector<std::string>& game_args, Missing&& is_missing) {
    namespace fs = std::filesystem;
    // The first error from is_missing is kept here; from then on every file counts as missing, so
    // the walk returns at its next check and reason hands back the error instead of a reason.
    std::optional<BaseError> failed;
    auto missing = [&](const fs::path& file) {
        if (failed) {
            return true;
        }
        auto answer = is_missing(file);
        if (!answer) {
            failed = std::move(answer.error());
            return true;
        }
        return *answer;
    };
    auto reason =
        [&](InstallReason found) -> std::expected<std::optional<InstallReason>, BaseError> {
        if (failed) {
            return std::unexpected(std::move(*failed));
        }
        return found;
    };
    const Gav& loader = plan.target.loader;
    const std::string& game = plan.target.game_version;
    // The loader's coordinate with a classifier, as a path under libraries_dir; a coordinate that
    // cannot take the classifier skips that check.
    auto classified = [&](const char* classifier) -> std::optional<fs::path> {
        auto gav = gav_with_classifier(loader, classifier);
        if (!gav) {
            return std::nullopt;
        }
        return libraries_dir / gav_file_path(*gav);
    };
    // The last value following either flag in game_args wins; a flag as the very last argument has
    // no value and is ignored.
    auto mcp_version = [&]() -> std::optional<std::string> {
        std::optional<std::string> found;
        for (std::size_t i = 0; i + 1 < game_args.size(); ++i) {
            if (game_args[i] == "--fml.neoFormVersion" || game_args[i] == "--fml.mcpVersion") {
                found = game_args[i + 1];
            }
        }
        return found;
    };
    const fs::path client_dir = libraries_dir / "net" / "minecraft" / "client";
    // Sets 2 and 3 look for the classified client and universal jars, then the srg and extra jars;
    // set 4 for the universal jar and the patched client; set 1 and any other value check nothing.
    switch (plan.check_set) {
        case 2:
        case 3: {
            if (auto file = classified("client"); file && missing(*file)) {
                return reason(InstallReason::MissingClient);
            }
            if (auto file = classified("universal"); file && missing(*file)) {
                return reason(InstallReason::MissingUniversal);
            }
            auto mcp = mcp_version();
            // Without an mcp version the srg and extra jars cannot be named, so the walk ends with
            // nothing missing.
            if (!mcp) {
                return std::optional<InstallReason>();
            }
            // Example: game "1.20.1" with mcp "M" names
            // net/minecraft/client/1.20.1-M/client-1.20.1-M-srg.jar under libraries_dir.
            const std::string gm = game + "-" + *mcp;
            if (missing(client_dir / gm / ("client-" + gm + "-srg.jar"))) {
                return reason(InstallReason::MissingSrg);
            }
            // Set 3 wants the extra jar under game-mcp; set 2 accepts the plain or the stable
            // extra jar under the game version alone, so only both missing counts.
            if (plan.check_set == 3) {
                if (missing(client_dir / gm / ("client-" + gm + "-extra.jar"))) {
                    return reason(InstallReason::MissingExtra);
                }
            } else if (missing(client_dir / game / ("client-" + game + "-extra.jar")) &&
                       missing(client_dir / game / ("client-" + game + "-extra-stable.jar"))) {
                return reason(InstallReason::MissingExtra);
            }
            return std::optional<InstallReason>();
        }
        case 4: {
            if (auto file = classified("universal"); file && missing(*file)) {
                return reason(InstallReason::MissingUniversal);
            }
            // The patched client is versioned by the loader version itself.
            const std::string v(loader.version());
            if (missing(libraries_dir / "net" / "neoforged" / "minecraft-client-patched" / v /
                        ("minecraft-client-patched-" + v + ".jar"))) {
                return reason(InstallReason::MissingClient);
            }
            return std::optional<InstallReason>();
        }
        default:
            return std::optional<InstallReason>();
    }
}

}  // namespace

// A file counts as missing whenever stat_regular_file does not report a regular file; this check
// never returns an error, so the walk never fails here.
std::optional<InstallReason> missing_loader_file(const LoaderPlan& plan,
                                                 const std::filesystem::path& libraries_dir,
                                                 const std::vector<std::string>& game_args) {
    auto found =
        first_missing(plan, libraries_dir, game_args,
                      [](const std::filesystem::path& file) -> std::expected<bool, BaseError> {
                          return !zolvantia::platform::stat_regular_file(file);
                      });
    return found ? *found : std::nullopt;
}

// Asks the base installer's check_file instead, so its errors end the walk and are returned to the
// caller.
std::expected<std::optional<InstallReason>, BaseError> missing_loader_file(
    const LoaderPlan& plan, const BaseInstaller& installer,
    const std::vector<std::string>& game_args) {
    return first_missing(plan, installer.libraries_dir, game_args,
                         [&](const std::filesystem::path& file) -> std::expected<bool, BaseError> {
                             auto present =
                                 check_file(installer, file, std::nullopt, std::nullopt, false);
                             if (!present) {
                                 return std::unexpected(std::move(present.error()));
                             }
                             return !*present;
                         });
}

}  // namespace tessarine
