/*
 * Builds a ready-to-launch game from the installer's settings in a fixed order. It settles the
 * features, loads the version hierarchy, and then lets each phase (libraries, logger config,
 * assets, JVM) check its files and add the missing ones to a single shared `Batch`. That batch is
 * then downloaded in one blocking run. Only afterwards do the steps that need the files on disk
 * run: extracting natives, filling legacy resources and linking JVM files. Last come the argument
 * lists, with placeholders expanded from canonical paths, and the `Game` that carries them. Any
 * phase's error ends the install at once, and later phases do not run.
 */
#include "tessarine/install/base/base_install.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/assets.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/install/base/hierarchy.hpp"
#include "tessarine/install/base/jvm.hpp"
#include "tessarine/install/base/launch_arguments.hpp"
#include "tessarine/install/base/legacy_resources.hpp"
#include "tessarine/install/base/libraries.hpp"
#include "tessarine/install/base/natives.hpp"

namespace tessarine {

namespace {

// The phase lines of ZOLVANTIA_VERIFY_HTTP=1.
class PhaseClock {
  public:
    // Whether to print is read once, and elapsed times count from this construction, which is the
    // start of `base_install`.
    PhaseClock() : on_(verify_http_enabled()), start_(std::chrono::steady_clock::now()) {}
    void phase(const char* name) const {
        if (!on_) {
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        // Each phase writes one line such as "phase=libraries_checked elapsed_ms=42" to stderr.
        std::fputs(
            fmt::format("ZOLVANTIA_VERIFY_RUNTIME phase={} elapsed_ms={}\n", name, elapsed.count())
                .c_str(),
            stderr);
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point start_;
};

// `argument` is the logging JVM argument with a path placeholder, and `file` is the config on disk
// that will fill it.
struct LoggerConfig {
    std::string argument;
    std::filesystem::path file;
};

// The first version with a "client" logging entry decides. Its file is checked by size and SHA-1,
// and if it is invalid it is queued in `batch` rather than fetched now. LoggerLoaded is sent
// either way, so the file may not exist yet when the event arrives.
std::expected<std::optional<LoggerConfig>, BaseError> check_logger(const BaseInstaller& installer,
                                                                   BaseHandler& handler,
                                                                   const Hierarchy& hierarchy,
                                                                   Batch& batch) {
    const VersionLogging* logging = nullptr;
    for (const LoadedVersion& version : hierarchy) {
        auto it = version.metadata.logging.find("client");
        if (it != version.metadata.logging.end()) {
            logging = &it->second;
            break;
        }
    }
    if (!logging) {
        Event event{BaseEvent::LoggerAbsent{}};
        handler.on_event(event);
        return std::optional<LoggerConfig>();
    }
    const std::string& id = logging->file.id;
    {
        Event event{BaseEvent::LoggerLoading{id}};
        handler.on_event(event);
    }
    if (!is_safe_file_name(id)) {
        return std::unexpected(
            BaseError::custom("InvalidInput", "logging file id is not a plain file name",
                              path_text(installer.assets_dir / "log_configs") + ": " + id));
    }
    std::filesystem::path file = installer.assets_dir / "log_configs" / id;
    const Download& download = logging->file.download;
    auto valid = check_file(installer, file, download.size, download.sha1, false);
    if (!valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (!*valid) {
        Entry& entry = push_entry(batch, download.url, file);
        entry.expected_size = download.size;
        entry.expected_sha1 = download.sha1;
    }
    Event event{BaseEvent::LoggerLoaded{id}};
    handler.on_event(event);
    return std::optional<LoggerConfig>(LoggerConfig{logging->argument, std::move(file)});
}

}  // namespace

std::expected<Game, BaseError> base_install(const BaseInstaller& installer, BaseHandler& handler) {
    const PhaseClock clock;
    clock.phase("start");

    // The features are settled before any phase runs, because both the library selection and the
    // argument lists below are chosen by this set.
    FeatureSet features;
    {
        Event filter{BaseEvent::FeaturesFilter{features}};
        handler.on_event(filter);
        Event loaded{BaseEvent::FeaturesLoaded{features}};
        handler.on_event(loaded);
    }

    auto hierarchy = load_hierarchy(installer, handler);
    if (!hierarchy) {
        return std::unexpected(std::move(hierarchy.error()));
    }
    clock.phase("hierarchy_checked");

    Batch batch;
    auto libraries = install_client_and_libraries(installer, handler, *hierarchy, features, batch);
    if (!libraries) {
        return std::unexpected(std::move(libraries.error()));
    }
    clock.phase("libraries_checked");

    auto logger = check_logger(installer, handler, *hierarchy, batch);
    if (!logger) {
        return std::unexpected(std::move(logger.error()));
    }
    clock.phase("logger_checked");

    auto assets = install_assets(installer, handler, *hierarchy, batch);
    if (!assets) {
        return std::unexpected(std::move(assets.error()));
    }
    clock.phase("assets_checked");

    auto jvm = choose_jvm(installer, handler, *hierarchy, batch);
    if (!jvm) {
        return std::unexpected(std::move(jvm.error()));
    }
    clock.phase("jvm_checked");

    // The first version in hierarchy order with a main class supplies it. Without one the install
    // fails before anything is downloaded.
    std::optional<std::string> main_class;
    for (const LoadedVersion& version : *hierarchy) {
        if (version.metadata.main_class) {
            main_class = version.metadata.main_class;
            break;
        }
    }
    if (!main_class) {
        return std::unexpected(BaseError{BaseError::MainClassNotFound{}});
    }

    // The handler sees the event only when something is queued, and it can cancel the download
    // through `cancel`. A failure to run the batch at all is reported as internal, while failures
    // of single entries come back together as a Download error.
    if (!batch.empty()) {
        bool cancel = false;
        Event downloading{BaseEvent::ResourcesDownloading{cancel}};
        handler.on_event(downloading);
        if (cancel) {
            return std::unexpected(BaseError{BaseError::DownloadResourcesCancelled{}});
        }
        DownloadProgressAdapter progress(handler);
        auto result = run_batch_blocking(batch, progress);
        if (!result) {
            return std::unexpected(
                BaseError::internal(std::make_shared<ClientBuildError>(std::move(result.error())),
                                    "download resources"));
        }
        if (!result->errors.empty()) {
            return std::unexpected(BaseError{BaseError::Download{std::move(*result)}});
        }
        Event downloaded{BaseEvent::ResourcesDownloaded{}};
        handler.on_event(downloaded);
    }

    LibraryFiles& files = libraries->files;
    // Natives are extracted only after the batch, since their archives may just have been
    // downloaded.
    auto natives_dir = extract_natives(installer, handler, files);
    if (!natives_dir) {
        return std::unexpected(std::move(natives_dir.error()));
    }
    if (*assets) {
        if (auto filled = fill_legacy_resources(installer.mc_dir, **assets); !filled) {
            return std::unexpected(std::move(filled.error()));
        }
    }
    if (auto linked = link_jvm_files(*jvm); !linked) {
        return std::unexpected(std::move(linked.error()));
    }

    ArgumentLists arguments = hierarchy_arguments(*hierarchy, features);
    if (*logger) {
        auto canonical = canonicalize_path((*logger)->file);
        if (!canonical) {
            return std::unexpected(std::move(canonical.error()));
        }
        // The logger argument goes after the hierarchy's JVM arguments, with its placeholder
        // replaced by the canonical path of the config file.
        arguments.jvm.push_back(expand_path_placeholder((*logger)->argument, canonical->native()));
    }

    BasePlaceholders base;
    base.class_files = &files.class_files;
    base.installer = &installer;
    base.hierarchy = &*hierarchy;
    // The two arrays pair by position: each folder is canonicalized into the matching target. The
    // JVM file appears in both, so it is replaced in place by its canonical form.
    const std::filesystem::path* folders[] = {&*natives_dir, &installer.mc_dir,
                                              &installer.libraries_dir, &installer.assets_dir,
                                              &jvm->file};
    std::filesystem::path* targets[] = {&base.natives_dir, &base.mc_dir, &base.libraries_dir,
                                        &base.assets_dir, &jvm->file};
    for (std::size_t i = 0; i < std::size(folders); ++i) {
        auto canonical = canonicalize_path(*folders[i]);
        if (!canonical) {
            return std::unexpected(std::move(canonical.error()));
        }
        *targets[i] = std::move(*canonical);
    }
    if (*assets) {
        base.assets_index_name = (*assets)->id;
        // A virtual assets folder is set only for indexes that produced a legacy listing.
        if ((*assets)->resources) {
            auto canonical = canonicalize_path((*assets)->resources->dir);
            if (!canonical) {
                return std::unexpected(std::move(canonical.error()));
            }
            base.virtual_assets_dir = std::move(*canonical);
        }
    }
    // Expansion comes last so that every field of `base` is filled before any placeholder is
    // replaced.
    expand_placeholders(arguments.jvm, base);
    expand_placeholders(arguments.game, base);

    return Game{jvm->file, base.mc_dir, std::move(*main_class), std::move(arguments.jvm),
                std::move(arguments.game)};
}

}  // namespace tessarine
