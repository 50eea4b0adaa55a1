/*
 * Finds the asset index named by the version hierarchy, makes sure that index is on disk, and
 * turns its objects into download entries for the caller's batch. The index itself is fetched at
 * once and blocks, because its contents are needed to list the objects. The objects are only
 * checked and queued, to be fetched later with the rest of the batch. Events tell the handler of
 * each stage, and the result carries the id and, for virtual or resource-mapped indexes, the list
 * of files to lay out later.
 */
#include "tessarine/install/base/assets.hpp"

#include <cerrno>
#include <unordered_set>

#include "check_pool.hpp"
#include "own_file.hpp"
#include "tessarine/asset_index.hpp"
#include "tessarine/download_engine.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace {

// A trailing slash is added so that appending "xx/<hash>" stays under the base: a base of "r"
// becomes "r/", and an empty one becomes "/".
std::string resources_base(const VendorHosts& hosts) {
    std::string base = hosts.resources;
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    return base;
}

}  // namespace

// An object lives in a folder named by the first two hex digits of its hash: hash "ab12…" gives
// "<objects>/ab/ab12…". The extra 4 reserved bytes hold the two slashes and the two-digit prefix.
std::string asset_object_text(const std::filesystem::path& objects, std::string_view hex) {
    std::string text;
    text.reserve(objects.native().size() + hex.size() + 4);
    text.append(objects.native());
    text.push_back('/');
    text.append(hex.substr(0, 2));
    text.push_back('/');
    text.append(hex);
    return text;
}

std::expected<std::optional<Assets>, BaseError> install_assets(const BaseInstaller& installer,
                                                               BaseHandler& handler,
                                                               const Hierarchy& hierarchy,
                                                               Batch& batch) {
    std::optional<std::string> id;
    std::optional<Download> download;
    // The first version in hierarchy order that names assets decides. An `asset_index` wins over a
    // bare `assets` id in the same version, and a bare id brings no download, so that index must
    // already be on disk.
    for (const LoadedVersion& version : hierarchy) {
        if (version.metadata.asset_index) {
            id = version.metadata.asset_index->id;
            download = version.metadata.asset_index->download;
            break;
        }
        if (version.metadata.assets) {
            id = *version.metadata.assets;
            break;
        }
    }
    // No version names assets: this is a success with no assets, not an error.
    if (!id) {
        Event event{BaseEvent::AssetsAbsent{}};
        handler.on_event(event);
        return std::optional<Assets>();
    }
    {
        Event event{BaseEvent::AssetsLoading{*id}};
        handler.on_event(event);
    }
    // The id names a file and a folder: one that would name another place is refused.
    if (!is_safe_file_name(*id)) {
        return std::unexpected(
            BaseError::custom("InvalidInput", "asset index id is not a plain file name",
                              path_text(installer.assets_dir / "indexes") + ": " + *id));
    }
    const std::filesystem::path index_file = installer.assets_dir / "indexes" / (*id + ".json");
    bool downloaded = false;
    // Only an index with a known size and SHA-1 can be checked and fetched. A stale or missing one
    // is downloaded now rather than queued in `batch`.
    if (download) {
        auto valid = check_file(installer, index_file, download->size, download->sha1, false);
        if (!valid) {
            return std::unexpected(std::move(valid.error()));
        }
        if (!*valid) {
            Entry entry = new_entry(download->url, index_file);
            entry.expected_size = download->size;
            entry.expected_sha1 = download->sha1;
            DownloadProgressAdapter progress(handler);
            EntryResult result = run_entry_blocking(entry, progress);
            if (auto* failed = std::get_if<EntryError>(&result)) {
                return std::unexpected(
                    BaseError{BaseError::Download{batch_result_of_one(std::move(*failed))}});
            }
            downloaded = true;
        }
    }
    // An index of the wrong kind (one without a download to check it by) is set aside
    // here and is then as missing as an absent one.
    auto opened = base_detail::open_own_file(&installer, index_file, path_text(index_file));
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // Missing without a download to blame means the index was never there. Missing right after a
    // download means the fetched file vanished, which is reported as ENOENT.
    if (!*opened) {
        if (!downloaded) {
            return std::unexpected(BaseError{BaseError::AssetsNotFound{*id}});
        }
        return std::unexpected(BaseError::io(ENOENT, path_text(index_file)));
    }
    auto index = read_asset_index_file((*opened)->fd.get());
    if (!index) {
        return std::unexpected(BaseError::json(std::move(index.error()), path_text(index_file)));
    }
    // The descriptor is closed as soon as the index is parsed. Nothing below reads the file again.
    opened->reset();
    {
        Event event{BaseEvent::AssetsLoaded{*id, index->objects.size()}};
        handler.on_event(event);
    }
    std::optional<VirtualAssets> legacy;
    if (index->is_virtual || index->map_to_resources) {
        legacy = VirtualAssets{{}, installer.assets_dir / "virtual" / *id, index->map_to_resources};
    }
    const std::filesystem::path objects = installer.assets_dir / "objects";
    const std::string base = resources_base(installer.hosts);
    std::unordered_set<Sha1> seen;
    std::vector<CheckRequest> checks;
    std::vector<const AssetObject*> queued;
    // Every name goes into the virtual listing, duplicates included. Only the first object with a
    // given hash is checked and queued, because names sharing a hash share one object file.
    for (const auto& [name, object] : index->objects) {
        const std::string hex = sha1_hex(object.hash);
        std::string file = asset_object_text(objects, hex);
        if (legacy) {
            legacy->files.push_back(VirtualAssetFile{name, file, object.size});
        }
        if (!seen.insert(object.hash).second) {
            continue;
        }
        // With the strict check the file's hash is compared as well; otherwise only its size is.
        checks.push_back(CheckRequest{
            std::move(file), object.size,
            installer.strict_assets_check ? std::optional(object.hash) : std::nullopt});
        queued.push_back(&object);
    }
    // `verdicts`, `checks` and `queued` line up by position. The first failed check aborts the
    // whole install, and each file found invalid becomes an entry fetched from "<base>xx/<hash>"
    // into the path that was checked.
    auto verdicts = check_files(checks, installer);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        if (!verdicts[i]) {
            return std::unexpected(std::move(verdicts[i].error()));
        }
        if (*verdicts[i]) {
            continue;
        }
        const std::string hex = sha1_hex(queued[i]->hash);
        Entry& entry = push_entry(batch, base + hex.substr(0, 2) + "/" + hex, checks[i].file);
        entry.expected_size = queued[i]->size;
        entry.expected_sha1 = queued[i]->hash;
    }
    {
        // The objects are only queued at this point, not downloaded, and the count is of all
        // names, duplicates included.
        Event event{BaseEvent::AssetsVerified{*id, index->objects.size()}};
        handler.on_event(event);
    }
    return std::optional<Assets>(Assets{*id, std::move(legacy)});
}

}  // namespace tessarine
