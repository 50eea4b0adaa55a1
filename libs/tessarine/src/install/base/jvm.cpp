/*
 * Chooses the Java runtime for a version hierarchy. It reads the required major version, then
 * either probes installed runtimes found on PATH, in JAVA_HOME and under /usr/lib/jvm with
 * -version, or fetches a runtime index and manifest and queues the runtime's missing files into a
 * download batch. choose_jvm applies the installer's policy to order these two sources.
 * link_jvm_files then marks the runtime's programs executable and makes its hard links, which
 * needs those files in place. Small helpers parse version text in both the "1.8.0" and the
 * "17.0.2" forms.
 */
#include "tessarine/install/base/jvm.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "check_pool.hpp"
#include "install/decimal_piece.hpp"
#include "json/utf8.hpp"
#include "own_file.hpp"
#include "platform/captured_process.hpp"
#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/jvm_manifest.hpp"
#include "tessarine/jvm_meta_manifest.hpp"

namespace tessarine {

namespace fsys = zolvantia::platform;

namespace {

// stat follows links, so a symbolic link to a regular file counts as a file.
bool names_file(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `path`, made lexically normal, lies inside `root` (also normal).
bool stays_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto normal_root = root.lexically_normal();
    const auto normal = path.lexically_normal();
    auto r = normal_root.begin();
    auto p = normal.begin();
    for (; r != normal_root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;
        }
        if (p == normal.end() || *p != *r) {
            return false;
        }
    }
    // At least one component must follow the root. Root "r" accepts "r/x" but rejects "r" itself
    // and "r/../x", which normalises to "x".
    return p != normal.end();
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// Gives the index's component name for the majors listed here. Any other major has none;
// choose_jvm then cannot fetch a runtime and searches the system instead, or fails under the
// fetch-only policy.
std::optional<std::string> jvm_component_for_major(std::uint32_t major) {
    switch (major) {
        case 8:
            return "jre-legacy";
        case 16:
            return "java-runtime-alpha";
        case 17:
            return "java-runtime-gamma";
        case 21:
            return "java-runtime-delta";
        case 25:
            return "java-runtime-epsilon";
        default:
            return std::nullopt;
    }
}

// The first version in the hierarchy (child first) that names a Java version decides, and its
// component falls back to the table above. A hierarchy that names none asks for major 8.
JvmRequirement required_jvm(const Hierarchy& hierarchy) {
    for (const LoadedVersion& version : hierarchy) {
        if (const auto& java = version.metadata.java_version) {
            return JvmRequirement{
                java->major_version,
                java->component ? java->component : jvm_component_for_major(java->major_version)};
        }
    }
    return JvmRequirement{8, std::string("jre-legacy")};
}

// "1.8.0_292" gives 8, because a leading 1 defers to the second piece. "17.0.2" gives 17. A
// dotless "8u292" gives 8 from the digits before the u. A lone "1" yields no major.
std::optional<std::uint32_t> parse_java_major(std::string_view version) {
    if (version.find('.') == std::string_view::npos) {
        if (std::size_t u = version.find('u'); u != std::string_view::npos) {
            return parse_decimal_piece<std::uint32_t>(version.substr(0, u));
        }
    }
    std::size_t dot = version.find('.');
    auto first = parse_decimal_piece<std::uint32_t>(version.substr(0, dot));
    if (!first) {
        return std::nullopt;
    }
    if (*first != 1) {
        return first;
    }
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = version.substr(dot + 1);
    return parse_decimal_piece<std::uint32_t>(rest.substr(0, rest.find('.')));
}

// Returns the text between the first pair of double quotes, on the first line that has such a
// pair, as in version "17.0.2". A trailing CR is dropped from each line first. Output that is not
// valid UTF-8, or that has no quoted text, gives nothing.
std::optional<std::string> parse_java_version_output(std::string_view output) {
    if (!zolvantia::json::is_valid_utf8(output)) {
        return std::nullopt;
    }
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t open = line.find('"');
        if (open != std::string_view::npos) {
            std::size_t close = line.find('"', open + 1);
            if (close != std::string_view::npos) {
                return std::string(line.substr(open + 1, close - open - 1));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Below 9, only the exact major fits. From 9 on, any newer major fits, and the distance is how far
// above the requirement it is. Required 17 with 21 found gives (true, 4); required 8 with 11 found
// gives (false, 0).
std::pair<bool, std::uint32_t> jvm_compatibility(std::uint32_t required, std::uint32_t found) {
    if (required < 9) {
        return {found == required, 0};
    }
    if (found >= required) {
        return {true, found - required};
    }
    return {false, 0};
}

namespace {

constexpr std::size_t kProbeOutputKept = 1024 * 1024;

}  // namespace

void probe_jvms(std::vector<Jvm>& candidates, std::uint32_t required,
                const JvmProbeLimits& limits) {
    std::optional<fsys::StopSignal::Waiting> waiting;
    if (limits.stop != nullptr) {
        waiting.emplace(*limits.stop);
        // If a stop has already been raised, no probe is started.
        if (limits.stop->raised()) {
            return;
        }
    }
    // All at once, and all by one deadline: each is waited for in turn, the later
    // ones meanwhile running (their little output fits in their pipes).
    std::vector<std::optional<fsys::CapturedProcess>> probes(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Only the error stream is kept, since that is where java -version writes. A candidate
        // that cannot be started keeps no version.
        auto started = fsys::spawn_capturing(candidates[i].file, {.arguments = {"-version"}},
                                             {.output = false, .error = true});
        if (started) {
            probes[i].emplace(std::move(*started));
        }
    }
    // One deadline covers all probes: passes times interval from now. With 10 passes of 100 ms,
    // every probe must end within one second of this line, however many there are.
    const auto deadline = std::chrono::steady_clock::now() + limits.passes * limits.interval;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (!probes[i]) {
            continue;
        }
        // The version line comes after whatever the Java says first ("Picked up ..."
        // lines); a bound all the same, for one that never stops talking.
        fsys::StreamCapture output{.text = {}, .keep = kProbeOutputKept, .tail = false};
        auto ended = fsys::wait_capturing(*probes[i], nullptr, &output,
                                          {.stop = limits.stop, .deadline = deadline});
        probes[i].reset();
        // Anything other than a normal exit with code 0 leaves the candidate without a version.
        if (!ended || ended->how != fsys::ChildEnd::How::exited || ended->code != 0) {
            continue;
        }
        auto version = parse_java_version_output(output.text);
        if (!version) {
            continue;
        }
        auto major = parse_java_major(*version);
        if (!major) {
            continue;
        }
        auto [compatible, distance] = jvm_compatibility(required, *major);
        // A version is recorded only once its major has been read, so a set version always comes
        // with its compatibility and distance.
        candidates[i].version = std::move(*version);
        candidates[i].compatible = compatible;
        candidates[i].distance = distance;
    }
}

std::optional<Jvm> find_system_jvms(BaseHandler& handler, std::uint32_t required,
                                    const JvmProbeLimits& limits, const Platform& platform) {
    std::vector<Jvm> candidates;
    // Keeps only paths that name a regular file and drops exact repeats, so a runtime reached
    // twice by the same path is probed once.
    auto add = [&](const std::filesystem::path& file) {
        if (!names_file(file)) {
            return;
        }
        for (const Jvm& known : candidates) {
            if (known.file == file) {
                return;
            }
        }
        candidates.push_back(Jvm{file, std::nullopt, false, 0, std::nullopt});
    };
    // PATH entries are searched for the bare program name. JAVA_HOME and the folders below use the
    // executable's relative path under a runtime home.
    const std::string executable_name =
        std::filesystem::path(platform.java_executable).filename().native();
    if (auto path = env("PATH")) {
        std::string_view rest = *path;
        while (true) {
            std::size_t sep = rest.find(':');
            std::string_view entry = rest.substr(0, sep);
            // Empty PATH entries are skipped rather than taken as the current folder.
            if (!entry.empty()) {
                add(std::filesystem::path(entry) / executable_name);
            }
            if (sep == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(sep + 1);
        }
    }
    if (auto home = env("JAVA_HOME"); home && !home->empty()) {
        add(std::filesystem::path(*home) / platform.java_executable);
    }
    std::error_code ec;
    std::vector<std::filesystem::path> homes;
    // A missing /usr/lib/jvm only sets `ec` and yields no homes. The homes are sorted so
    // candidates come in a fixed order.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/jvm", ec)) {
        homes.push_back(entry.path());
    }
    std::sort(homes.begin(), homes.end());
    for (const auto& home : homes) {
        add(home / platform.java_executable);
    }
    probe_jvms(candidates, required, limits);
    std::optional<Jvm> best;
    for (Jvm& candidate : candidates) {
        if (!candidate.version) {
            continue;
        }
        Event event{
            BaseEvent::JvmCandidate{candidate.file, *candidate.version, candidate.compatible}};
        handler.on_event(event);
        // The compatible runtime closest above the required major wins. On a tie the earlier
        // candidate stays, so the search order decides.
        if (candidate.compatible && (!best || candidate.distance < best->distance)) {
            best = candidate;
        }
    }
    return best;
}

std::expected<std::optional<Jvm>, BaseError> install_mojang_jvm(const BaseInstaller& installer,
                                                                BaseHandler& handler,
                                                                const std::string& component,
                                                                Batch& batch,
                                                                const Platform& platform) {
    DownloadProgressAdapter progress(handler);
    Entry index_entry = new_cached_entry(jvm_index_url(installer.hosts));
    // Read through the download's own handle: the cache's copy is not opened again.
    index_entry.keep_open = true;
    EntryResult fetched = run_entry_blocking(index_entry, progress);
    if (auto* failed = std::get_if<EntryError>(&fetched)) {
        return std::unexpected(
            BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}});
    }
    const auto& handle = std::get<EntrySuccess>(fetched).inner.handle;
    // Without a kept handle, the index is read from the file the entry names.
    auto index =
        handle ? read_jvm_meta_manifest(handle->get()) : read_jvm_meta_manifest(index_entry.file);
    if (!index) {
        return std::unexpected(
            BaseError::json(std::move(index.error()), path_text(index_entry.file)));
    }
    // A platform the index does not list, or a component with no variant, ends with no runtime
    // rather than an error, so a policy that goes on to the system search can still find one.
    auto platform_it = index->find(std::string(platform.jvm_platform));
    if (platform_it == index->end()) {
        Event event{BaseEvent::JvmPlatformUnsupported{}};
        handler.on_event(event);
        return std::optional<Jvm>();
    }
    auto component_it = platform_it->second.find(component);
    if (component_it == platform_it->second.end() || component_it->second.empty()) {
        Event event{BaseEvent::JvmDistributionNotFound{}};
        handler.on_event(event);
        return std::optional<Jvm>();
    }
    // The first variant listed is the one used.
    const JvmMetaManifestVariant& variant = component_it->second.front();
    // The component is checked before it is joined into jvm_dir as a file name and a folder name.
    if (!is_safe_file_name(component)) {
        return std::unexpected(BaseError::custom("InvalidInput",
                                                 "runtime component is not a plain file name",
                                                 path_text(installer.jvm_dir) + ": " + component));
    }
    const std::filesystem::path manifest_file = installer.jvm_dir / (component + ".json");
    // The manifest is downloaded again only when the copy on disk is missing or its size or hash
    // differs.
    auto valid =
        check_file(installer, manifest_file, variant.manifest.size, variant.manifest.sha1, false);
    if (!valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (!*valid) {
        Entry entry = new_entry(variant.manifest.url, manifest_file);
        entry.expected_size = variant.manifest.size;
        entry.expected_sha1 = variant.manifest.sha1;
        EntryResult result = run_entry_blocking(entry, progress);
        if (auto* failed = std::get_if<EntryError>(&result)) {
            return std::unexpected(
                BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}});
        }
    }
    auto opened = base_detail::open_own_file(&installer, manifest_file, path_text(manifest_file));
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // A manifest still missing after the download is reported as ENOENT.
    if (!*opened) {
        return std::unexpected(BaseError::io(ENOENT, path_text(manifest_file)));
    }
    auto manifest = read_jvm_manifest((*opened)->fd.get());
    if (!manifest) {
        return std::unexpected(
            BaseError::json(std::move(manifest.error()), path_text(manifest_file)));
    }
    const std::filesystem::path root = installer.jvm_dir / component;
    MojangJvmFiles files;
    files.root = root;
    std::vector<CheckRequest> checks;
    std::vector<const JvmManifestFile::File*> queued;
    // As for the libraries: checks before the first other failure run side by side and
    // are judged in order, so the first failure is the one a serial walk meets.
    std::optional<BaseError> stop;
    // The walk stops at the first bad entry. Files queued before that entry are still checked and
    // queued for download before the error is returned.
    for (const auto& [relative, entry] : manifest->files) {
        // Every name of the manifest stays inside the runtime's folder.
        if (!is_safe_relative_path(relative)) {
            stop = BaseError::custom("InvalidData", "runtime file path leaves its folder",
                                     path_text(root / relative));
            break;
        }
        std::filesystem::path path = root / relative;
        if (std::holds_alternative<JvmManifestFile::Directory>(entry.entry)) {
            if (auto room = base_detail::make_room_for_folder(installer, path,
                                                              "create dir: " + path_text(path));
                !room) {
                stop = std::move(room.error());
                break;
            }
            if (auto made = create_dirs(path); !made) {
                stop = std::move(made.error());
                break;
            }
        } else if (const auto* file = std::get_if<JvmManifestFile::File>(&entry.entry)) {
            if (file->executable) {
                files.executables.push_back(path);
            }
            checks.push_back(
                CheckRequest{path.native(), file->downloads.raw.size,
                             installer.strict_jvm_check ? file->downloads.raw.sha1 : std::nullopt});
            queued.push_back(file);
        } else {
            const auto& link = std::get<JvmManifestFile::Link>(entry.entry);
            // A link target is relative to the link's folder and must stay under the root. The
            // links themselves are made later by link_jvm_files.
            if (!stays_inside(root, path.parent_path() / link.target)) {
                stop = BaseError::custom(
                    "InvalidData", "runtime link target leaves its folder",
                    fmt::format("hard link: {}, to: {}", link.target, path_text(path)));
                break;
            }
            files.links.emplace_back(std::move(path), link.target);
        }
    }
    // verdicts[i] belongs to checks[i] and queued[i], which were pushed together. The first failed
    // check ends the call before any later file is queued.
    auto verdicts = check_files(checks, installer);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        if (!verdicts[i]) {
            return std::unexpected(std::move(verdicts[i].error()));
        }
        if (!*verdicts[i]) {
            const Download& raw = queued[i]->downloads.raw;
            // The download goes to the checked path, with the manifest's size and hash to verify
            // it.
            Entry& entry = push_entry(batch, raw.url, checks[i].file);
            entry.expected_size = raw.size;
            entry.expected_sha1 = raw.sha1;
        }
    }
    if (stop) {
        return std::unexpected(std::move(*stop));
    }
    // A fetched runtime counts as compatible at distance 0 without being probed.
    return std::optional<Jvm>(
        Jvm{root / platform.java_executable, variant.version.name, true, 0, std::move(files)});
}

std::expected<void, BaseError> link_jvm_files(const Jvm& jvm) {
    if (!jvm.runtime_files) {
        return {};
    }
    // Downloads are written with ordinary file modes; the runtime's programs must run.
    // A file that has the mode already is left alone: its change time stays, so that a
    // check of it read ahead can still be trusted.
    for (const auto& file : jvm.runtime_files->executables) {
        struct stat st {};
        // Only the permission bits are compared, so a file whose mode is exactly 0755 is skipped.
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) == 0755) {
            continue;
        }
        if (::chmod(file.c_str(), 0755) != 0) {
            return std::unexpected(BaseError::io(errno, "chmod: " + path_text(file)));
        }
    }
    for (const auto& [link, target] : jvm.runtime_files->links) {
        const std::filesystem::path source = link.parent_path() / target;
        if (!stays_inside(jvm.runtime_files->root, source)) {
            return std::unexpected(
                BaseError::custom("InvalidData", "runtime link target leaves its folder",
                                  fmt::format("hard link: {}, to: {}", target, path_text(link))));
        }
        // An entry that already exists at the link path is taken as done, whatever it holds.
        if (::link(source.lexically_normal().c_str(), link.c_str()) != 0 && errno != EEXIST) {
            return std::unexpected(BaseError::io(
                errno, fmt::format("hard link: {}, to: {}", target, path_text(link))));
        }
    }
    return {};
}

std::expected<Jvm, BaseError> choose_jvm(const BaseInstaller& installer, BaseHandler& handler,
                                         const Hierarchy& hierarchy, Batch& batch,
                                         const Platform& platform) {
    const JvmRequirement required = required_jvm(hierarchy);
    {
        Event event{BaseEvent::JvmLoading{required.major_version}};
        handler.on_event(event);
    }
    std::optional<Jvm> chosen;
    // The installer's stop signal goes into the probe limits, so probes end when the install is
    // stopped.
    JvmProbeLimits probe_limits = installer.probe_limits;
    probe_limits.stop = installer.stop;
    auto system = [&] {
        chosen = find_system_jvms(handler, required.major_version, probe_limits, platform);
    };
    auto mojang = [&]() -> std::expected<void, BaseError> {
        auto found = install_mojang_jvm(installer, handler, *required.component, batch, platform);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        chosen = std::move(*found);
        return {};
    };
    const auto& policy = installer.jvm_policy.value;
    // A fixed runtime is probed only to fill in its version. It is chosen even if the probe fails
    // or finds it incompatible, and JvmLoaded then reports it as incompatible.
    if (const auto* fixed = std::get_if<JvmPolicy::Static>(&policy)) {
        std::vector<Jvm> one{Jvm{fixed->file, std::nullopt, false, 0, std::nullopt}};
        probe_jvms(one, required.major_version, probe_limits);
        chosen = std::move(one.front());
    } else if (std::holds_alternative<JvmPolicy::System>(policy) || !required.component) {
        if (std::holds_alternative<JvmPolicy::Mojang>(policy)) {
            return std::unexpected(BaseError{BaseError::JvmNotFound{required.major_version}});
        }
        system();
    } else if (std::holds_alternative<JvmPolicy::Mojang>(policy)) {
        if (auto done = mojang(); !done) {
            return std::unexpected(std::move(done.error()));
        }
    } else if (std::holds_alternative<JvmPolicy::SystemThenMojang>(policy)) {
        system();
        if (!chosen) {
            if (auto done = mojang(); !done) {
                return std::unexpected(std::move(done.error()));
            }
        }
    } else {
        if (auto done = mojang(); !done) {
            return std::unexpected(std::move(done.error()));
        }
        if (!chosen) {
            system();
        }
    }
    if (!chosen) {
        return std::unexpected(BaseError{BaseError::JvmNotFound{required.major_version}});
    }
    // A runtime counts as compatible only when it has a version, from a probe or from the index,
    // and fits the requirement.
    const bool compatible = chosen->version && chosen->compatible;
    Event event{BaseEvent::JvmLoaded{chosen->file, chosen->version, compatible}};
    handler.on_event(event);
    return std::move(*chosen);
}

}  // namespace tessarine
