/*
 * Works out which libraries a version hierarchy needs on this platform, and queues the client jar
 * and each library file that fails its check into a download batch. select_libraries walks the
 * hierarchy leaf first and turns each library entry into a LoadedLibrary with its place and
 * download. Along the way it drops natives for other systems, entries ruled out and repeats.
 * install_client_and_libraries checks the client jar, sends the handler events around each stage
 * and checks the library files side by side. It returns the class path and natives files, placing
 * the client jar by whether any version declares arguments.
 */
#include "tessarine/install/base/libraries.hpp"

#include <cerrno>
#include <unordered_set>

#include "check_pool.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace {

// In strict mode the recorded SHA-1 is passed on; otherwise the check gets none and judges the
// file without its hash, while a queued download still carries the full SHA-1.
std::optional<Sha1> strict_sha1(bool strict, const std::optional<Sha1>& sha1) {
    return strict ? sha1 : std::nullopt;
}

}  // namespace

std::vector<LoadedLibrary> select_libraries(const BaseInstaller& installer,
                                            const Hierarchy& hierarchy, const FeatureSet& features,
                                            const Platform& platform) {
    (void)installer;
    std::vector<LoadedLibrary> selected;
    // Keys of the libraries already kept: the first entry met for a key wins, so a library named
    // nearer the leaf hides the same one from a parent.
    std::unordered_set<std::string> keys;
    for (const LoadedVersion& version : hierarchy) {
        for (const VersionLibrary& library : version.metadata.libraries) {
            std::optional<Gav> gav = library.name;
            if (library.natives) {
                // A natives library is kept only where its natives map names a classifier for this
                // OS; that classifier then replaces the one in the name.
                auto it = library.natives->find(std::string(platform.os_name));
                if (it == library.natives->end()) {
                    continue;
                }
                std::string classifier = it->second;
                // Only the first "${arch}" is replaced, and 7 is its length: "natives-${arch}"
                // with natives_arch "64" becomes "natives-64".
                if (std::size_t at = classifier.find("${arch}"); at != std::string::npos) {
                    classifier.replace(at, 7, platform.natives_arch);
                }
                gav = gav_with_classifier(library.name, classifier);
                // A name that cannot take the classifier drops the library.
                if (!gav) {
                    continue;
                }
            }
            if (library.rules && !rule_applies(*library.rules, features, platform)) {
                continue;
            }
            // gav_with_version with "-" builds the key used to drop repeats; a name that yields no
            // key is dropped, and a key already inserted marks a duplicate that is skipped.
            auto key = gav_with_version(*gav, "-");
            if (!key || !keys.insert(std::string(key->text())).second) {
                continue;
            }
            // Path and download start empty and stay so when no source gives them; the last field
            // records that this came from a natives entry.
            LoadedLibrary loaded{*gav, std::nullopt, std::nullopt, library.natives.has_value()};
            // Natives take their file from the classifier download matching the chosen classifier;
            // plain libraries take theirs from the artifact.
            if (library.natives) {
                auto classifier = gav->classifier();
                if (classifier) {
                    auto it = library.downloads.classifiers.find(std::string(*classifier));
                    if (it != library.downloads.classifiers.end()) {
                        loaded.path = it->second.path;
                        loaded.download = it->second.download;
                    }
                }
            } else if (library.downloads.artifact) {
                loaded.path = library.downloads.artifact->path;
                loaded.download = library.downloads.artifact->download;
            }
            // With no download yet, the library's base url plus gav_url_path is used: base "repo"
            // and path "a/b.jar" give "repo/a/b.jar", and a base already ending in '/' gets no
            // second one. Such a download has no size or SHA-1.
            if (!loaded.download && library.url) {
                std::string url = *library.url;
                if (url.empty() || url.back() != '/') {
                    url += '/';
                }
                url += gav_url_path(*gav);
                loaded.download = Download{std::move(url), std::nullopt, std::nullopt};
            }
            // An empty url counts as no download, so the install then requires the file to be
            // present already.
            if (loaded.download && loaded.download->url.empty()) {
                loaded.download.reset();
            }
            selected.push_back(std::move(loaded));
        }
    }
    return selected;
}

std::expected<ClientAndLibraries, BaseError> install_client_and_libraries(
    const BaseInstaller& installer, BaseHandler& handler, const Hierarchy& hierarchy,
    const FeatureSet& features, Batch& batch, const Platform& platform) {
    // The hierarchy must not be empty: its front is the leaf, whose folder and id name the client
    // jar, e.g. id "x" gives "x.jar" in the leaf's folder.
    const LoadedVersion& leaf = hierarchy.front();
    ClientAndLibraries out;
    out.client_jar = leaf.dir / (leaf.id + ".jar");
    {
        Event event{BaseEvent::ClientLoading{out.client_jar}};
        handler.on_event(event);
    }
    const Download* client = nullptr;
    // The client download comes from the first version, leaf first, that lists one.
    for (const LoadedVersion& version : hierarchy) {
        auto it = version.metadata.downloads.find("client");
        if (it != version.metadata.downloads.end()) {
            client = &it->second;
            break;
        }
    }
    if (client) {
        // check_file either fails with an error or says whether the file passes; a failing file is
        // queued with its expected size and SHA-1, a passing one is left alone.
        auto valid = check_file(installer, out.client_jar, client->size,
                                strict_sha1(installer.strict_libraries_check, client->sha1), false);
        if (!valid) {
            return std::unexpected(std::move(valid.error()));
        }
        if (!*valid) {
            Entry& entry = push_entry(batch, client->url, out.client_jar);
            entry.expected_size = client->size;
            entry.expected_sha1 = client->sha1;
        }
    } else {
        // A file to keep with nothing to check it by: it must be there, and a regular
        // file (anything else in its place is set aside).
        auto present = check_file(installer, out.client_jar, std::nullopt, std::nullopt, false);
        if (!present) {
            return std::unexpected(std::move(present.error()));
        }
        if (!*present) {
            return std::unexpected(BaseError{BaseError::ClientNotFound{}});
        }
    }
    {
        Event loaded{BaseEvent::ClientLoaded{out.client_jar}};
        handler.on_event(loaded);
        Event loading{BaseEvent::LibrariesLoading{}};
        handler.on_event(loading);
    }
    // Whether any version has an arguments section decides, at the end, where the client jar goes
    // in the class path.
    bool any_arguments = false;
    for (const LoadedVersion& version : hierarchy) {
        any_arguments = any_arguments || version.metadata.arguments.has_value();
    }
    std::vector<LoadedLibrary> libraries =
        select_libraries(installer, hierarchy, features, platform);
    {
        Event filter{BaseEvent::LibrariesFilter{libraries}};
        handler.on_event(filter);
        Event loaded{BaseEvent::LibrariesLoaded{libraries}};
        handler.on_event(loaded);
    }
    // The files are named and judged first; the checks of the libraries before the
    // first such failure then run side by side, and their verdicts are taken in order,
    // so the install ends with the same error as when it checks one file at a time.
    std::vector<CheckRequest> checks;
    std::vector<std::filesystem::path> files;
    std::optional<BaseError> stop;
    // The loop stops at the first library with an unsafe path or a missing file it cannot
    // download; files and checks then cover only the libraries before it.
    for (const LoadedLibrary& library : libraries) {
        std::filesystem::path file;
        if (library.path) {
            // A path from the metadata must be relative and free of unsafe parts before it is
            // joined to libraries_dir.
            if (!is_safe_relative_path(*library.path)) {
                stop = BaseError::custom("InvalidInput",
                                         "path is not relative or contains unsafe components",
                                         *library.path);
                break;
            }
            file = installer.libraries_dir / *library.path;
        } else {
            file = installer.libraries_dir / gav_file_path(library.gav);
        }
        // With nothing to download from, the file must already be there, or the library counts as
        // not found.
        if (!library.download) {
            auto present = check_file(installer, file, std::nullopt, std::nullopt, false);
            if (!present || !*present) {
                stop = present ? BaseError{BaseError::LibraryNotFound{library.gav}}
                               : std::move(present.error());
                break;
            }
        }
        if (library.download) {
            checks.push_back(CheckRequest{
                file.native(), library.download->size,
                strict_sha1(installer.strict_libraries_check, library.download->sha1)});
        }
        files.push_back(std::move(file));
    }
    // verdicts hold one result per request, in the order of checks.
    auto verdicts = check_files(checks, installer);
    // next_check advances only for libraries with a download, as only they added a request;
    // files[i] still matches libraries[i] because both were filled in the same order.
    std::size_t next_check = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const LoadedLibrary& library = libraries[i];
        if (library.download) {
            auto& verdict = verdicts[next_check++];
            if (!verdict) {
                return std::unexpected(std::move(verdict.error()));
            }
            if (!*verdict) {
                Entry& entry = push_entry(batch, library.download->url, files[i]);
                entry.expected_size = library.download->size;
                entry.expected_sha1 = library.download->sha1;
            }
        }
        (library.natives ? out.files.natives_files : out.files.class_files)
            .push_back(std::move(files[i]));
    }
    // The stop error is returned after the verdicts, so a check error from an earlier library
    // comes first.
    if (stop) {
        return std::unexpected(std::move(*stop));
    }
    {
        Event filter{BaseEvent::LibraryFilesFilter{out.files.class_files, out.files.natives_files}};
        handler.on_event(filter);
        Event loaded{BaseEvent::LibraryFilesLoaded{out.files.class_files, out.files.natives_files}};
        handler.on_event(loaded);
    }
    // With arguments the client jar goes last in the class path; without, it goes first.
    if (any_arguments) {
        out.files.class_files.push_back(out.client_jar);
    } else {
        out.files.class_files.insert(out.files.class_files.begin(), out.client_jar);
    }
    return out;
}

}  // namespace tessarine
