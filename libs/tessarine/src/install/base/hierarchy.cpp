/*
 * Loads a version and its ancestors, following each document's inherits_from upward from the
 * installer's version, and returns them child first. Each step checks the id, opens
 * versions_dir/id/id.json, parses it, and reports progress to the handler as events. A missing
 * document gets one chance to be fetched by the handler before the load fails.
 */
#include "tessarine/install/base/hierarchy.hpp"

#include <unordered_set>

#include "own_file.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

std::expected<Hierarchy, BaseError> load_hierarchy(const BaseInstaller& installer,
                                                   BaseHandler& handler) {
    if (installer.version.empty()) {
        return std::unexpected(BaseError{BaseError::VersionNotFound{""}});
    }
    {
        Event event{BaseEvent::HierarchyLoading{installer.version}};
        handler.on_event(event);
    }
    Hierarchy hierarchy;
    std::unordered_set<std::string> visited;
    std::string id = installer.version;
    for (;;) {
        // The `visited` set stops a chain that returns to an id it has already passed. If a
        // inherits from b and b inherits from a, the second visit to a fails as HierarchyLoop.
        if (!visited.insert(id).second) {
            return std::unexpected(BaseError{BaseError::HierarchyLoop{id}});
        }
        // This is reached only for an empty parent id, because an empty installer version returns
        // before the loop.
        if (id.empty()) {
            return std::unexpected(BaseError{BaseError::VersionNotFound{""}});
        }
        // The id becomes a folder and a file name: one that would name another place
        // ("../x", "a/b") is refused, never joined.
        if (!is_safe_file_name(id)) {
            return std::unexpected(
                BaseError::custom("InvalidInput", "version id is not a plain folder name",
                                  path_text(installer.versions_dir) + ": " + id));
        }
        std::filesystem::path dir = installer.versions_dir / id;
        std::filesystem::path file = dir / (id + ".json");
        {
            Event event{BaseEvent::VersionLoading{id, file}};
            handler.on_event(event);
        }
        // `retried` limits the handler to one fetch per document. If the file is still absent
        // after the retry, the version is not found.
        bool retried = false;
        std::optional<zolvantia::platform::RegularFile> opened;
        for (;;) {
            // A document of the wrong kind is set aside and is then missing: the
            // handler fetches it again.
            auto found = base_detail::open_own_file(&installer, file, path_text(file));
            if (!found) {
                return std::unexpected(std::move(found.error()));
            }
            if (*found) {
                opened = std::move(*found);
                break;
            }
            if (retried) {
                return std::unexpected(BaseError{BaseError::VersionNotFound{id}});
            }
            retried = true;
            bool retry = false;
            // The handler can change `retry` only through the event; if it stays false, the load
            // stops here.
            Event event{BaseEvent::VersionMissing{id, file, retry}};
            handler.on_event(event);
            if (!retry) {
                return std::unexpected(BaseError{BaseError::VersionNotFound{id}});
            }
        }
        auto metadata = read_version_metadata_file(opened->fd.get());
        if (!metadata) {
            return std::unexpected(BaseError::json(std::move(metadata.error()), path_text(file)));
        }
        {
            Event event{BaseEvent::VersionLoaded{id, file}};
            handler.on_event(event);
        }
        // The parent id is copied out before the metadata is moved into the hierarchy.
        std::optional<std::string> parent = metadata->inherits_from;
        hierarchy.push_back(LoadedVersion{id, std::move(dir), std::move(*metadata)});
        if (!parent) {
            break;
        }
        id = std::move(*parent);
    }
    Event event{BaseEvent::HierarchyLoaded{hierarchy}};
    handler.on_event(event);
    return hierarchy;
}

}  // namespace tessarine
