#include "tessarine/install/loader/forge_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

#include "install/base/own_file.hpp"
#include "installer_archive.hpp"
#include "tessarine/archive_stream.hpp"
#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/install/base/read_ahead.hpp"
#include "tessarine/version_writer.hpp"

namespace tessarine {

namespace {

using loader_detail::ArchivePtr;
using loader_detail::from_base;
using loader_detail::open_entry;

// The client jar of the game version a loader version inherits from.
struct GameJar {
    std::filesystem::path file;
    Download download;
};

// Passes every event of an inner Mojang install on to the loader's handler, noting the
// game version's client jar of the last hierarchy loaded.
struct Forward final : MojHandler {
    explicit Forward(ForgeHandler& inner) : inner(inner) {}
    ForgeHandler& inner;
    std::optional<GameJar> game_jar;
    void on_event(Event& event) override {
        if (const auto* loaded = std::get_if<BaseEvent::HierarchyLoaded>(&event)) {
            game_jar.reset();
            const Hierarchy& hierarchy = loaded->hierarchy;
            if (hierarchy.size() > 1) {
                const LoadedVersion& game = hierarchy.back();
                if (auto client = game.metadata.downloads.find("client");
                    client != game.metadata.downloads.end()) {
                    game_jar = GameJar{game.dir / (game.id + ".jar"), client->second};
                }
            }
        }
        inner.on_event(event);
    }
};

// The game's own client jar, which the loader was built from and a later loader install
// builds from again, is kept like every other file of the install: checked, and fetched
// again when it is damaged or something else stands in its place.
std::expected<void, ForgeError> keep_game_jar(const BaseInstaller& base, const GameJar& jar,
                                              ForgeHandler& handler) {
    const Download& download = jar.download;
    auto valid =
        check_file(base, jar.file, download.size,
                   base.strict_libraries_check ? download.sha1 : std::optional<Sha1>(), false);
    if (!valid) {
        return std::unexpected(from_base(std::move(valid.error())));
    }
    if (*valid) {
        return {};
    }
    Entry entry = new_entry(download.url, jar.file);
    entry.expected_size = download.size;
    entry.expected_sha1 = download.sha1;
    DownloadProgressAdapter<ForgeHandler> progress(handler);
    EntryResult result = run_entry_blocking(entry, progress);
    if (auto* failed = std::get_if<EntryError>(&result)) {
        return std::unexpected(
            from_base(BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}}));
    }
    return {};
}

// A library about to be extracted from the installer finds its place clear.
std::expected<void, ForgeError> make_room(const BaseInstaller& base,
                                          const std::filesystem::path& file) {
    if (auto made = base_detail::make_room_for_file(base, file, path_text(file)); !made) {
        return std::unexpected(from_base(std::move(made.error())));
    }
    return {};
}

void send(ForgeHandler& handler, Event event) {
    handler.on_event(event);
}

// The loader is built on the target's game version: the installer installs that
// version, its processors patch that version's client, and the document written for
// the loader names it as parent for every later install. A document whose parent is
// another version (or none, or a name that is no version at all) belongs to another
// game: the installer is refused while nothing is fetched or written yet.
std::expected<void, ForgeError> check_parent(const VersionMetadata& document,
                                             const LoaderTarget& target) {
    if (document.inherits_from != target.game_version) {
        return std::unexpected(ForgeError{ForgeError::InstallerProfileIncoherent{}});
    }
    return {};
}

std::filesystem::path loader_document(const MojInstaller& moj, const std::string& version_id) {
    return moj.base.versions_dir / version_id / (version_id + ".json");
}

// Whether the loader's document on disk names a parent other than the target's game
// version: one left by an install that did not complete, or put there by hand. It is
// not taken as an installed loader. A document that is missing or cannot be read is
// the Mojang install's to report.
bool foreign_loader_document(const MojInstaller& moj, const LoaderPlan& plan) {
    auto document = read_version_metadata_file(loader_document(moj, plan.version_id));
    return document && document->inherits_from != plan.target.game_version;
}

}  // namespace

std::filesystem::path loader_work_dir(const ForgeInstaller& installer,
                                      const std::string& version_id) {
    std::filesystem::path root = installer.work_root;
    if (root.empty()) {
        root = installer.moj.base.versions_dir.parent_path() / "loader-installers";
    }
    return root / version_id;
}

std::expected<void, ForgeError> run_forge_installer(
    ForgeHandler& handler, MojInstaller& moj, const LoaderTarget& target,
    const std::string& version_id, InstallReason reason, const std::filesystem::path& work_dir,
    std::chrono::milliseconds processor_time_limit) {
    const std::string loader_version(target.loader.version());
    send(handler, Event{ForgeEvent::Installing{work_dir, reason}});
    send(handler, Event{ForgeEvent::InstallerFetching{loader_version}});

    auto installer_gav = gav_with_classifier(target.loader, "installer");
    if (!installer_gav) {
        return std::unexpected(ForgeError{ForgeError::InstallerNotFound{loader_version}});
    }
    // The work folder is the installer's own: made private before anything is put in it.
    if (auto made = create_dirs(work_dir); !made) {
        return std::unexpected(from_base(std::move(made.error())));
    }
    ::chmod(work_dir.c_str(), 0700);
    const std::filesystem::path installer = work_dir / "installer.jar";
    Entry entry = new_entry(target.repository_base + "/" + gav_url_path(*installer_gav), installer);
    entry.keep_open = true;
    {
        DownloadProgressAdapter<ForgeHandler> progress(handler);
        EntryResult result = run_entry_blocking(entry, progress);
        if (auto* failed = std::get_if<EntryError>(&result)) {
            if (failed->kind.status() == std::uint16_t{404}) {
                return std::unexpected(ForgeError{ForgeError::InstallerNotFound{loader_version}});
            }
            return std::unexpected(
                from_base(BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}}));
        }
    }
    // The profile, and the modern form's own document, are read and checked as soon as
    // the jar is in: a refused one stops the install before the game is installed,
    // anything else fetched or written, or the fetch announced as done.
    std::optional<InstallProfile> profile;
    {
        auto profile_entry = open_entry(installer, "install_profile.json");
        if (!profile_entry) {
            if (!profile_entry.error().empty()) {
                return std::unexpected(from_base(BaseError::internal(
                    std::make_shared<ArchiveError>(profile_entry.error()), path_text(installer))));
            }
            return std::unexpected(ForgeError{ForgeError::InstallerProfileNotFound{}});
        }
        ArchiveEntryStream stream(profile_entry->get());
        auto read = read_install_profile(stream, target.legacy_profile);
        if (!read) {
            return std::unexpected(from_base(
                BaseError::json(std::move(read.error()),
                                "entry: install_profile.json, from: " + path_text(installer))));
        }
        profile = std::move(*read);
    }
    auto* legacy = std::get_if<LegacyInstallProfile>(&*profile);
    std::optional<VersionMetadata> metadata;
    if (legacy != nullptr) {
        VersionMetadata& info = legacy->version_info;
        if (!info.inherits_from) {
            info.inherits_from = target.game_version;
        }
        if (auto checked = check_parent(info, target); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    } else {
        const auto& modern = std::get<ModernInstallProfile>(*profile);
        if (modern.minecraft != target.game_version) {
            return std::unexpected(ForgeError{ForgeError::InstallerProfileIncoherent{}});
        }
        std::string_view json_name = modern.json;
        if (!json_name.empty() && json_name.front() == '/') {
            json_name.remove_prefix(1);
        }
        auto json_entry = open_entry(installer, json_name);
        if (!json_entry) {
            return std::unexpected(ForgeError{ForgeError::InstallerVersionMetadataNotFound{}});
        }
        const std::string origin =
            "entry: " + std::string(json_name) + ", from: " + path_text(installer);
        auto read = read_version_metadata(json_entry->get());
        if (!read) {
            return std::unexpected(from_base(BaseError::json(std::move(read.error()), origin)));
        }
        if (auto checked = check_parent(*read, target); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        metadata = std::move(*read);
    }
    send(handler, Event{ForgeEvent::InstallerFetched{loader_version}});
    send(handler, Event{ForgeEvent::GameInstalling{}});

    moj.version = MojVersion{MojVersion::Name{target.game_version}};
    Forward forward(handler);
    auto game = moj_install(moj, forward);
    if (!game) {
        return std::unexpected(ForgeError{std::move(game.error())});
    }
    const std::filesystem::path java = game->jvm_file;

    auto libraries_dir = canonicalize_path(moj.base.libraries_dir);
    if (!libraries_dir) {
        return std::unexpected(from_base(std::move(libraries_dir.error())));
    }
    const std::filesystem::path game_jar =
        moj.base.versions_dir / target.game_version / (target.game_version + ".jar");
    const std::filesystem::path version_file = loader_document(moj, version_id);

    if (legacy != nullptr) {
        VersionMetadata& info = legacy->version_info;
        for (auto& library : info.libraries) {
            if (!library.url) {
                library.url = moj.base.hosts.libraries;
            }
        }
        const std::filesystem::path library = *libraries_dir / gav_file_path(legacy->install.path);
        if (auto room = make_room(moj.base, library); !room) {
            return std::unexpected(std::move(room.error()));
        }
        if (auto done = extract_installer_entry(installer, legacy->install.file_path, library);
            !done) {
            return std::unexpected(std::move(done.error()));
        }
        info.id = version_id;
        if (auto written = write_version_metadata(version_file, info); !written) {
            return std::unexpected(from_base(BaseError::from_write_error(written.error())));
        }
        send(handler, Event{ForgeEvent::Installed{}});
        return {};
    }

    auto& modern = std::get<ModernInstallProfile>(*profile);
    send(handler, Event{ForgeEvent::LibrariesChecking{}});
    if (modern.path) {
        const std::filesystem::path library = *libraries_dir / gav_file_path(*modern.path);
        if (auto room = make_room(moj.base, library); !room) {
            return std::unexpected(std::move(room.error()));
        }
        if (auto done = extract_installer_library(installer, *modern.path, library); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    LibraryFileMap files;
    Batch batch;
    for (const InstallLibrary& library : modern.libraries) {
        std::string key(library.name.text());
        if (files.contains(key)) {
            continue;
        }
        std::filesystem::path file;
        if (library.artifact.path) {
            auto relative = check_relative_path(*library.artifact.path);
            if (!relative) {
                return std::unexpected(from_base(std::move(relative.error())));
            }
            file = *libraries_dir / *relative;
        } else {
            file = *libraries_dir / gav_file_path(library.name);
        }
        files.emplace(key, file);
        const Download& download = library.artifact.download;
        if (!download.url.empty()) {
            auto valid = check_file(
                moj.base, file, download.size,
                moj.base.strict_libraries_check ? download.sha1 : std::optional<Sha1>(), false);
            if (!valid) {
                return std::unexpected(from_base(std::move(valid.error())));
            }
            if (!*valid) {
                Entry& pushed = push_entry(batch, download.url, file);
                pushed.expected_size = download.size;
                pushed.expected_sha1 = download.sha1;
            }
        } else {
            if (auto room = make_room(moj.base, file); !room) {
                return std::unexpected(std::move(room.error()));
            }
            if (auto done = extract_installer_library(installer, library.name, file); !done) {
                return std::unexpected(std::move(done.error()));
            }
        }
    }
    if (!batch.empty()) {
        DownloadProgressAdapter<ForgeHandler> progress(handler);
        auto result = run_batch_blocking(batch, progress);
        if (!result) {
            return std::unexpected(from_base(
                BaseError::internal(std::make_shared<ClientBuildError>(std::move(result.error())),
                                    "download forge libraries")));
        }
        if (!result->errors.empty()) {
            return std::unexpected(from_base(BaseError{BaseError::Download{std::move(*result)}}));
        }
    }
    send(handler, Event{ForgeEvent::LibrariesDownloaded{}});

    auto data = build_data_map(modern.data, work_dir, installer, game_jar, target.game_version,
                               *libraries_dir);
    if (!data) {
        return std::unexpected(std::move(data.error()));
    }
    const ProcessorRun run{.libraries = files,
                           .libraries_dir = *libraries_dir,
                           .data = *data,
                           .java = java,
                           .check_outputs = target.check_outputs,
                           .time_limit = processor_time_limit,
                           .stop = moj.base.stop};
    if (auto done = run_processors(modern.processors, run, handler); !done) {
        return std::unexpected(std::move(done.error()));
    }
    metadata->id = version_id;
    if (auto written = write_version_metadata(version_file, *metadata); !written) {
        return std::unexpected(from_base(BaseError::from_write_error(written.error())));
    }
    send(handler, Event{ForgeEvent::Installed{}});
    return {};
}

std::vector<std::filesystem::path> files_to_check(const ForgeInstaller& installer) {
    // Only an exact loader version: one to be looked up first is not known yet.
    const auto* name = std::get_if<ForgeVersion::Name>(&installer.version.value);
    if (name == nullptr) {
        return {};
    }
    auto plan = plan_loader(installer.loader, name->version, installer.moj.base.hosts);
    if (!plan) {
        return {};
    }
    BaseInstaller base = installer.moj.base;
    base.version = plan->version_id;
    std::vector<std::filesystem::path> files = files_to_check(base);
    // The game's own client jar, which the install of an installed loader checks too.
    const std::string& game = plan->target.game_version;
    if (!files.empty() && game != plan->version_id && is_safe_file_name(game)) {
        files.push_back(base.versions_dir / game / (game + ".jar"));
    }
    return files;
}

std::expected<Game, ForgeError> forge_install(ForgeInstaller& installer, ForgeHandler& handler) {
    std::string loader_version;
    if (auto* name = std::get_if<ForgeVersion::Name>(&installer.version.value)) {
        loader_version = name->version;
    } else {
        const bool stable = std::holds_alternative<ForgeVersion::Stable>(installer.version.value);
        const std::string& game =
            stable ? std::get<ForgeVersion::Stable>(installer.version.value).game_version
                   : std::get<ForgeVersion::Unstable>(installer.version.value).game_version;
        auto metadata = fetch_maven_metadata(installer.loader, installer.moj.base.hosts);
        if (!metadata) {
            return std::unexpected(std::move(metadata.error()));
        }
        auto found = loader_version_prefix(*metadata, game, stable);
        if (!found) {
            return std::unexpected(ForgeError{ForgeError::LatestVersionNotFound{game, stable}});
        }
        loader_version = std::move(*found);
    }
    auto plan = plan_loader(installer.loader, loader_version, installer.moj.base.hosts);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }

    installer.moj.fetch_exclude.push_back(FetchExclude{FetchExclude::Exact{plan->version_id}});
    installer.moj.version = MojVersion{MojVersion::Name{plan->version_id}};
    Forward forward(handler);
    std::optional<InstallReason> reason;
    if (foreign_loader_document(installer.moj, *plan)) {
        reason = InstallReason::MissingVersion;
    } else {
        auto game = moj_install(installer.moj, forward);
        if (!game) {
            const BaseError* base = game.error().base();
            const auto* missing = base ? base->get<BaseError::VersionNotFound>() : nullptr;
            const auto* library = base ? base->get<BaseError::LibraryNotFound>() : nullptr;
            if (missing && missing->version == plan->version_id) {
                reason = InstallReason::MissingVersion;
            } else if (library && ((library->name.group() == "net.minecraftforge" &&
                                    library->name.artifact() == "forge") ||
                                   (library->name.group() == plan->target.loader.group() &&
                                    library->name.artifact() == plan->target.loader.artifact()))) {
                // A file of the loader's own that only its installer gives (NeoForge's
                // universal jar, for one), gone from the libraries: the installer runs
                // again, as for Forge's.
                reason = InstallReason::MissingLibrary;
            } else {
                return std::unexpected(ForgeError{std::move(game.error())});
            }
        } else {
            auto missing = missing_loader_file(*plan, installer.moj.base, game->game_args);
            if (!missing) {
                return std::unexpected(from_base(std::move(missing.error())));
            }
            reason = *missing;
            if (!reason) {
                if (forward.game_jar) {
                    if (auto kept = keep_game_jar(installer.moj.base, *forward.game_jar, handler);
                        !kept) {
                        return std::unexpected(std::move(kept.error()));
                    }
                }
                return std::move(*game);
            }
        }
    }
    if (auto done = run_forge_installer(handler, installer.moj, plan->target, plan->version_id,
                                        *reason, loader_work_dir(installer, plan->version_id),
                                        installer.processor_time_limit);
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    installer.moj.version = MojVersion{MojVersion::Name{plan->version_id}};
    auto game = moj_install(installer.moj, forward);
    if (!game) {
        // The document was written for this install to read. Left behind, the next
        // install would take the loader as installed, and fail the same way on every
        // later one without looking at its installer again; without it, the next
        // install runs the installer anew.
        std::error_code ignored;
        std::filesystem::remove(loader_document(installer.moj, plan->version_id), ignored);
        return std::unexpected(ForgeError{std::move(game.error())});
    }
    return std::move(*game);
}

}  // namespace tessarine
