/*
 * Wraps the base installer with launcher-specific behaviour: moj_install settles an identity and
 * resolves the version id, fetching the version manifest for the latest release or snapshot, then
 * runs base_install through a Bridge handler. The Bridge intercepts base events to add feature
 * flags, verify or download version files against the manifest, and rewrite authlib and LWJGL
 * libraries. When a step fails, it records the error instead of forwarding the event. After
 * base_install returns, that recorded error takes precedence. moj_install then expands identity,
 * quick-play and resolution placeholders and appends fallback or legacy JVM and game arguments.
 */
#include "tessarine/install/mojang/moj_install.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "install/decimal_piece.hpp"
#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/install/base/natives.hpp"
#include "tessarine/platform.hpp"

namespace tessarine {

namespace {

// Coordinates of the authlib library that filter_libraries swaps: its group and artifact, the
// version it replaces and the version it installs in its place.
constexpr const char* kAuthlibGroup = "com.mojang";
constexpr const char* kAuthlibArtifact = "authlib";
constexpr const char* kAuthlibBroken = "2.1.28";
constexpr const char* kAuthlibFixed = "2.2.30";

// Reads hex digits two per byte, high nibble first, ignoring dashes; expects exactly 32 hex
// digits, e.g. "0a1b..." gives bytes 0x0a, 0x1b.
Uuid parse_uuid_text(std::string_view text) {
    Uuid out{};
    std::size_t at = 0;
    for (char c : text) {
        if (c == '-') {
            continue;
        }
        // Letters are lowercased by OR-ing 0x20, so 'B' and 'b' both give 11.
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Even positions fill the high nibble and odd ones the low nibble of a byte that starts at
        // zero.
        out[at / 2] = static_cast<std::uint8_t>(out[at / 2] | (v << ((at % 2) ? 0 : 4)));
        ++at;
    }
    return out;
}

// moj_install treats an all-zero UUID as unset and derives an identity in its place.
bool is_nil(const Uuid& uuid) {
    for (auto b : uuid) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

std::string host_name() {
    char buffer[256] = {};
    // One byte is held back, so the zeroed buffer stays NUL-terminated even if the name is cut
    // short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        // Not expected to fail; an empty name still gives one stable identity.
        return {};
    }
    return buffer;
}

// Sits between base_install and the caller's MojHandler. Each event passes through on_event, may
// be handled or rewritten, and is forwarded to inner unless a step failed. A failure is stored in
// error, which moj_install checks before base_install's own result. manifest is either handed in
// by moj_install or loaded on the first version check.
struct Bridge final : BaseHandler {
    Bridge(const MojInstaller& installer, MojHandler& handler)
        : installer(installer), inner(handler) {}

    const MojInstaller& installer;
    MojHandler& inner;
    std::optional<MojError> error;
    // Id of the last entry of the loaded hierarchy; moj_install matches it against legacy id
    // patterns. It stays empty if no non-empty hierarchy was reported.
    std::string root_id;
    std::optional<MojangManifest> manifest;

    void send(Event event) { inner.on_event(event); }

    void record(MojError e) { error = std::move(e); }

    // Linear search by exact id. It returns null when no manifest is loaded, so callers then leave
    // the version alone.
    const MojangManifestVersion* find(std::string_view id) const {
        if (!manifest) {
            return nullptr;
        }
        for (const auto& v : manifest->versions) {
            if (v.id == id) {
                return &v;
            }
        }
        return nullptr;
    }

    // Only the failing branches return early, which withholds the event from inner. Every other
    // event, including kinds not matched here, is forwarded after any changes made here.
    void on_event(Event& event) override {
        if (auto* e = std::get_if<BaseEvent::FeaturesFilter>(&event)) {
            if (installer.demo) {
                e->features.insert("is_demo_user");
            }
            if (installer.resolution) {
                e->features.insert("has_custom_resolution");
            }
            if (installer.quick_play) {
                static constexpr const char* kFeatures[] = {
                    "has_quick_plays_support", "is_quick_play_singleplayer",
                    "is_quick_play_multiplayer", "is_quick_play_realms"};
                // The variant's alternative index selects the feature name, so the order of
                // quick_play's alternatives must match this array.
                e->features.insert(kFeatures[installer.quick_play->value.index()]);
            }
        } else if (auto* e = std::get_if<BaseEvent::HierarchyLoaded>(&event)) {
            if (!e->hierarchy.empty()) {
                root_id = e->hierarchy.back().id;
            }
        } else if (auto* e = std::get_if<BaseEvent::VersionLoading>(&event)) {
            if (!version_loading(e->version, e->file)) {
                return;
            }
        } else if (auto* e = std::get_if<BaseEvent::VersionMissing>(&event)) {
            if (!version_missing(e->version, e->file, e->retry)) {
                return;
            }
        } else if (auto* e = std::get_if<BaseEvent::LibrariesFilter>(&event)) {
            if (!filter_libraries(e->libraries)) {
                return;
            }
        }
        inner.on_event(event);
    }

    bool version_loading(const std::string& id, const std::filesystem::path& file) {
        // Versions matched by any fetch_exclude entry skip the manifest check entirely, and no
        // manifest is fetched for them.
        for (const auto& exclude : installer.fetch_exclude) {
            if (exclude.matches(id)) {
                return true;
            }
        }
        // The manifest is fetched only while none is held; once loaded, later versions reuse it.
        if (!manifest) {
            DownloadProgressAdapter<MojHandler> progress(inner);
            auto loaded = fetch_version_manifest(installer.base.hosts, progress);
            if (!loaded) {
                record(MojError{std::move(loaded.error())});
                return false;
            }
            manifest = std::move(*loaded);
        }
        const MojangManifestVersion* entry = find(id);
        if (!entry) {
            // Ids absent from the manifest pass through unchecked.
            return true;
        }
        auto valid =
            check_file(installer.base, file, entry->download.size, entry->download.sha1, true);
        if (!valid) {
            record(MojError{std::move(valid.error())});
            return false;
        }
        // A true value means the file matched the expected size and SHA-1 and is kept as is.
        if (*valid) {
            return true;
        }
        // A mismatching file is deleted. ENOENT is accepted because a file that is already gone
        // leaves the same state.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            record(MojError{BaseError::io(errno, path_text(file))});
            return false;
        }
        send(Event{MojEvent::VersionInvalidated{entry->id}});
        return true;
    }

    // Downloads a manifest-listed version file, with its size and SHA-1 expected by the download.
    // On success it sets retry so the caller loads it again.
    bool version_missing(const std::string& id, const std::filesystem::path& file, bool& retry) {
        const MojangManifestVersion* entry = find(id);
        if (!entry) {
            return true;
        }
        send(Event{MojEvent::VersionFetching{id}});
        Entry download = new_entry(entry->download.url, file);
        download.expected_size = entry->download.size;
        download.expected_sha1 = entry->download.sha1;
        DownloadProgressAdapter<MojHandler> progress(inner);
        EntryResult result = run_entry_blocking(download, progress);
        if (auto* failed = std::get_if<EntryError>(&result)) {
            record(
                MojError{BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}}});
            return false;
        }
        send(Event{MojEvent::VersionFetched{id}});
        retry = true;
        return true;
    }

    bool filter_libraries(std::vector<LoadedLibrary>& libraries) {
        // The authlib swap needs both the replacement's size and its SHA-1 configured. Only the
        // first matching library is replaced.
        if (installer.fix_broken_authlib && installer.authlib_fixed_size &&
            installer.authlib_fixed_sha1) {
            for (auto& library : libraries) {
                const Gav& gav = library.gav;
                // Matches the broken authlib coordinate exactly, as a plain jar without a
                // classifier.
                if (gav.group() == kAuthlibGroup && gav.artifact() == kAuthlibArtifact &&
                    gav.version() == kAuthlibBroken && !gav.classifier() &&
                    gav.extension() == "jar") {
                    auto fixed = gav_with_version(gav, kAuthlibFixed);
                    if (!fixed) {
                        break;
                    }
                    // The old path is dropped with the old version. The download now points at the
                    // libraries host with the configured size and hash.
                    library.path.reset();
                    library.gav = std::move(*fixed);
                    library.download =
                        Download{installer.base.hosts.libraries + gav_url_path(library.gav),
                                 installer.authlib_fixed_size, installer.authlib_fixed_sha1};
                    send(Event{MojEvent::AuthlibFixed{}});
                    break;
                }
            }
        }
        // Rewrites each org.lwjgl jar to the requested version. Classified jars are dropped. Each
        // unclassified jar moves to the new version and gains a natives companion for the current
        // platform, appended after all other libraries. E.g. org.lwjgl:lwjgl:3.2.2 with version
        // 3.3.1 becomes org.lwjgl:lwjgl:3.3.1 plus org.lwjgl:lwjgl:3.3.1:<platform natives
        // classifier>.
        if (installer.fix_lwjgl) {
            const std::string& v = *installer.fix_lwjgl;
            // An unsupported version fails the whole libraries event before any library is
            // touched.
            if (!lwjgl_fix_supported(v)) {
                record(MojError{MojError::LwjglFixNotFound{v}});
                return false;
            }
            std::vector<Gav> natives;
            std::vector<LoadedLibrary> kept;
            kept.reserve(libraries.size());
            for (auto& library : libraries) {
                const Gav& gav = library.gav;
                if (gav.group() != "org.lwjgl" || gav.extension() != "jar") {
                    kept.push_back(std::move(library));
                    continue;
                }
                if (gav.classifier()) {
                    continue;
                }
                auto moved = gav_with_version(gav, v);
                // The natives companion jar of the system the game runs on.
                auto native =
                    moved ? gav_with_classifier(*moved, current_platform().natives_classifier)
                          : std::nullopt;
                // If either coordinate cannot be built, e.g. the version holds a disallowed
                // character, the library is dropped rather than kept at its old version.
                if (!moved || !native) {
                    continue;
                }
                library.gav = std::move(*moved);
                library.path.reset();
                // Path and download are cleared so neither still refers to the old version; the
                // download is set again below.
                library.download.reset();
                natives.push_back(std::move(*native));
                kept.push_back(std::move(library));
            }
            for (auto& gav : natives) {
                kept.push_back(LoadedLibrary{std::move(gav), std::nullopt, std::nullopt, false});
            }
            // Every org.lwjgl jar, rewritten or newly added, downloads from the maven_central host
            // with no size or hash, e.g. host + "/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar".
            for (auto& library : kept) {
                if (library.gav.group() == "org.lwjgl" && library.gav.extension() == "jar") {
                    library.download = Download{
                        installer.base.hosts.maven_central + "/" + gav_url_path(library.gav),
                        std::nullopt, std::nullopt};
                }
            }
            // The rebuilt list replaces the input: non-LWJGL and moved LWJGL libraries keep their
            // order, and the natives come last.
            libraries = std::move(kept);
        }
        return true;
    }
};

// Appends "a" and "b" unless `replaced`, then reports.
void expand_and_note(std::vector<std::string>& jvm, std::vector<std::string>& game,
                     const PlaceholderPass& pass, bool& replaced) {
    bool a = false;
    bool b = false;
    expand_placeholders(jvm, pass, &a);
    expand_placeholders(game, pass, &b);
    // replaced is true when either list held a placeholder of this pass. Both lists are always
    // expanded, jvm first.
    replaced = a || b;
}

}  // namespace

// All matches every id, Exact compares the whole id, and the regex form matches anywhere in the
// id. An absent regex matches nothing.
bool FetchExclude::matches(std::string_view id) const {
    return std::visit(
        [&](const auto& alt) -> bool {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, All>) {
                return true;
            } else if constexpr (std::is_same_v<T, Exact>) {
                return alt.id == id;
            } else {
                return alt.regex && re2::RE2::PartialMatch(id, *alt.regex);
            }
        },
        value);
}

MojInstaller new_moj_installer(MojVersion version, const std::filesystem::path& main_dir) {
    MojInstaller installer;
    installer.base = base_installer_in(main_dir);
    installer.version = std::move(version);
    return installer;
}

// Clearing user type, access token and xuid keeps an offline identity from carrying credentials
// set for a previous one.
void clear_auth_tokens(MojInstaller& installer) {
    installer.user_type.clear();
    installer.access_token.clear();
    installer.xuid.clear();
}

void set_offline_identity(MojInstaller& installer, const Uuid& uuid, std::string_view name) {
    installer.uuid = uuid;
    // Keeps at most 16 bytes of the name, then backs off over UTF-8 continuation bytes. Example:
    // with 15 ASCII bytes followed by a two-byte character, cut starts at 16, which is that
    // character's second byte, and moves back to 15.
    std::size_t cut = std::min<std::size_t>(name.size(), 16);
    // Never end inside a multi-byte character.
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    installer.username = std::string(name.substr(0, cut));
    clear_auth_tokens(installer);
}

Uuid offline_player_uuid(std::string_view name) {
    // The UUID is the MD5 of this fixed prefix plus the name, so the same name always gives the
    // same UUID.
    const std::string text = "OfflinePlayer:" + std::string(name);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    Uuid uuid{};
    for (int i = 0; i < 16; ++i) {
        uuid[i] = digest[i];
    }
    // Sets the version nibble to 3 (name-based, MD5) and the variant bits to 10, as a standard
    // name-based UUID has.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x30);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    return uuid;
}

// Lowercase 8-4-4-4-12 form: a dash goes before bytes 4, 6, 8 and 10, giving 36 characters.
std::string uuid_text(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 15];
    }
    return out;
}

// Unlike set_offline_identity, this stores the name untrimmed and derives the UUID from it.
void set_offline_player_name(MojInstaller& installer, std::string_view name) {
    installer.username = std::string(name);
    installer.uuid = offline_player_uuid(name);
    clear_auth_tokens(installer);
}

void apply_offline_identity(MojInstaller& installer, const Uuid& uuid) {
    installer.uuid = uuid;
    // The username is the first 8 hex digits of the UUID, the part before the first dash.
    installer.username = uuid_text(uuid).substr(0, 8);
    clear_auth_tokens(installer);
}

// Maps legacy version ids to a proxy port. The checks run in order, so the a1.0. and a1.1. cases
// must come before the general a1./b1. one. E.g. "1.4" and "1.2.5" give 11707, "a1.0.4" gives 80,
// "b1.7.3" gives 11705, and "1.2" or "1.6.4" give none.
std::optional<std::uint16_t> legacy_proxy_port(std::string_view id) {
    auto starts = [&](std::string_view prefix) { return id.substr(0, prefix.size()) == prefix; };
    if (id.size() == 3 && starts("1.") &&
        std::string_view("01345").find(id[2]) != std::string_view::npos) {
        return 11707;
    }
    if (id.size() >= 4 && starts("1.") && id[2] >= '2' && id[2] <= '5' && id[3] == '.') {
        return 11707;
    }
    if (id == "13w16a" || id == "13w16b") {
        return 11707;
    }
    if (id.size() >= 5 && starts("a1.0.")) {
        return 80;
    }
    if (id.size() >= 5 && starts("a1.1.")) {
        return 11702;
    }
    if (id.size() >= 3 && (starts("a1.") || starts("b1."))) {
        return 11705;
    }
    return std::nullopt;
}

// Accepts exactly 3.2.3, or any 3.x[.y] whose minor number is above 2. "3.3.1" reads minor 3 and
// passes, "3.2.2" reads 2 and fails, and "3.10" reads 10 and passes.
bool lwjgl_fix_supported(std::string_view version) {
    if (version == "3.2.3") {
        return true;
    }
    if (version.substr(0, 2) != "3.") {
        return false;
    }
    std::string_view rest = version.substr(2);
    rest = rest.substr(0, rest.find('.'));
    auto minor = parse_decimal_piece<std::uint32_t>(rest);
    return minor && *minor > 2;
}

std::expected<MojangManifest, BaseError> fetch_version_manifest(const VendorHosts& hosts,
                                                                DownloadHandler& progress) {
    Entry entry = new_cached_entry(version_manifest_url(hosts));
    entry.keep_open = true;
    // A cached entry's run writes the client lines of ZOLVANTIA_VERIFY_HTTP itself.
    EntryResult result = run_entry_blocking(entry, progress);
    if (auto* failed = std::get_if<EntryError>(&result)) {
        return std::unexpected(
            BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}});
    }
    auto& success = std::get<EntrySuccess>(result);
    // When the result carries an open handle, requested through keep_open, the manifest is read
    // from it; otherwise it is read from the file on disk.
    std::expected<MojangManifest, DocumentError> manifest =
        success.inner.handle ? read_version_manifest_file(success.inner.handle->get())
                             : read_version_manifest_file(success.core.file);
    if (!manifest) {
        // Parse failures are reported with the entry's file path.
        return std::unexpected(BaseError::json(std::move(manifest.error()), path_text(entry.file)));
    }
    return std::move(*manifest);
}

std::expected<Game, MojError> moj_install(MojInstaller& installer, MojHandler& handler) {
    // A nil UUID or an empty username gets an identity from the host name through name_uuid_v5.
    // The username becomes the UUID's first 8 hex digits.
    if (is_nil(installer.uuid) || installer.username.empty()) {
        apply_offline_identity(installer, parse_uuid_text(name_uuid_v5(host_name())));
    }

    Bridge bridge(installer, handler);
    // A named version needs no manifest yet, since the Bridge loads one when it verifies a
    // version. Otherwise the manifest picks the latest release or snapshot and is handed to the
    // bridge, so it is not fetched twice.
    if (std::holds_alternative<MojVersion::Name>(installer.version.value)) {
        installer.base.version = std::get<MojVersion::Name>(installer.version.value).id;
    } else {
        DownloadProgressAdapter<MojHandler> progress(handler);
        auto manifest = fetch_version_manifest(installer.base.hosts, progress);
        if (!manifest) {
            return std::unexpected(MojError{std::move(manifest.error())});
        }
        installer.base.version =
            std::holds_alternative<MojVersion::Release>(installer.version.value)
                ? manifest->latest.release
                : manifest->latest.snapshot;
        bridge.manifest = std::move(*manifest);
    }

    auto game = base_install(installer.base, bridge);
    // The bridge's error is checked first; when a bridge step failed, base_install's own result is
    // discarded.
    if (bridge.error) {
        return std::unexpected(std::move(*bridge.error));
    }
    if (!game) {
        return std::unexpected(MojError{std::move(game.error())});
    }

    // Identity placeholders are expanded in both argument lists before the optional passes below.
    IdentityPlaceholders identity{installer.username, installer.uuid,      installer.access_token,
                                  installer.xuid,     installer.user_type, installer.client_id};
    expand_placeholders(game->jvm_args, identity);
    expand_placeholders(game->game_args, identity);

    if (installer.quick_play) {
        bool replaced = false;
        expand_and_note(game->jvm_args, game->game_args, *installer.quick_play, replaced);
        // With no quick-play placeholder in the arguments, multiplayer falls back to
        // --server/--port when fix_legacy_quick_play is set. Every other case only reports
        // QuickPlayUnsupported.
        if (!replaced) {
            const auto* multiplayer =
                std::get_if<QuickPlay::Multiplayer>(&installer.quick_play->value);
            if (installer.fix_legacy_quick_play && multiplayer) {
                game->game_args.insert(
                    game->game_args.end(),
                    {"--server", multiplayer->host, "--port", std::to_string(multiplayer->port)});
                Event event{MojEvent::QuickPlayFallback{}};
                handler.on_event(event);
            } else {
                Event event{MojEvent::QuickPlayUnsupported{}};
                handler.on_event(event);
            }
        }
    }

    if (installer.fix_legacy_proxy) {
        // root_id comes from the bridge's HierarchyLoaded handling; an empty id matches no legacy
        // port.
        if (auto port = legacy_proxy_port(bridge.root_id)) {
            game->jvm_args.push_back("-Dhttp.proxyHost=" + installer.legacy_proxy_host);
            game->jvm_args.push_back("-Dhttp.proxyPort=" + std::to_string(*port));
            Event event{MojEvent::LegacyProxyFixed{installer.legacy_proxy_host, *port}};
            handler.on_event(event);
        }
    }

    const std::string_view root = bridge.root_id;
    // Checks the same root id as the proxy fix. The flag is appended after any proxy flags.
    if (installer.fix_legacy_merge_sort && root.size() >= 3 &&
        (root.substr(0, 3) == "a1." || root.substr(0, 3) == "b1.")) {
        game->jvm_args.push_back("-Djava.util.Arrays.useLegacyMergeSort=true");
        Event event{MojEvent::LegacyMergeSortFixed{}};
        handler.on_event(event);
    }

    if (installer.resolution) {
        const auto [width, height] = *installer.resolution;
        bool replaced = false;
        expand_and_note(game->jvm_args, game->game_args, ResolutionPlaceholders{width, height},
                        replaced);
        // Same fallback scheme as quick play: without width and height placeholders,
        // --width/--height are appended only when fix_legacy_resolution is set.
        if (!replaced) {
            if (installer.fix_legacy_resolution) {
                game->game_args.insert(game->game_args.end(), {"--width", std::to_string(width),
                                                               "--height", std::to_string(height)});
                Event event{MojEvent::ResolutionFallback{}};
                handler.on_event(event);
            } else {
                Event event{MojEvent::ResolutionUnsupported{}};
                handler.on_event(event);
            }
        }
    }

    // These flags are appended last, after every fallback argument.
    if (installer.disable_multiplayer) {
        game->game_args.push_back("--disableMultiplayer");
    }
    if (installer.disable_chat) {
        game->game_args.push_back("--disableChat");
    }
    return std::move(*game);
}

}  // namespace tessarine
