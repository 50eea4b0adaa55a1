/*
 * Fills the legacy virtual assets folder by hard-linking each object file under its asset name.
 * When `map_to_resources` is set, it also copies each file into `resources` under the game folder,
 * unless a regular file of the expected size is already there. Each asset name is checked as a
 * safe relative path before use. Files are then reached through the opened folder handles rather
 * than through joined path strings. The first failure ends the call, and links or copies made
 * before it remain on disk.
 */
#include "tessarine/install/base/legacy_resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "copy_file.hpp"
#include "platform/dir.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace fsys = zolvantia::platform;

namespace {

// The folder, made when missing, opened by its canonical path so that the names below
// it are resolved one component at a time without following links.
std::expected<fsys::Dir, BaseError> open_tree(const std::filesystem::path& dir) {
    if (auto made = create_dirs(dir); !made) {
        // A failure to create the folder is passed on as the error `create_dirs` gave.
        return std::unexpected(std::move(made.error()));
    }
    auto canonical = canonicalize_path(dir);
    if (!canonical) {
        return std::unexpected(std::move(canonical.error()));
    }
    auto opened = fsys::Dir::open(*canonical);
    if (!opened) {
        return std::unexpected(create_dir_error(dir, opened.error().code()));
    }
    return std::move(*opened);
}

std::expected<void, BaseError> make_parent(const fsys::Dir& root, const std::filesystem::path& base,
                                           std::string_view parent) {
    // A name with no parent part lives directly in the root, so there is nothing to create.
    if (parent.empty()) {
        return {};
    }
    if (auto made = root.create_dirs(parent); !made) {
        return std::unexpected(create_dir_error(base / parent, made.error().code()));
    }
    return {};
}

BaseError unsafe_name(const std::string& name, const std::filesystem::path& base) {
    return BaseError::custom("InvalidData", "asset name leaves its folder", path_text(base / name));
}

}  // namespace

std::expected<void, BaseError> fill_legacy_resources(const std::filesystem::path& mc_dir,
                                                     const Assets& assets) {
    if (!assets.resources) {
        return {};
    }
    const VirtualAssets& legacy = *assets.resources;
    auto virtual_dir = open_tree(legacy.dir);
    if (!virtual_dir) {
        return std::unexpected(std::move(virtual_dir.error()));
    }
    std::optional<fsys::Dir> resources_dir;
    const std::filesystem::path resources_path = mc_dir / "resources";
    for (const VirtualAssetFile& file : legacy.files) {
        // The check comes before any folder creation or linking, so a rejected name touches
        // nothing on disk.
        if (!is_safe_relative_path(file.name)) {
            return std::unexpected(unsafe_name(file.name, legacy.dir));
        }
        auto [parent, leaf] = detail::split_parent(file.name);
        if (auto made = make_parent(*virtual_dir, legacy.dir, parent); !made) {
            return std::unexpected(std::move(made.error()));
        }
        std::filesystem::path link_path = legacy.dir / file.name;
        // Root-level names use a duplicated handle so both branches yield an owned `Dir` of the
        // same kind.
        auto parent_dir = parent.empty() ? virtual_dir->duplicate() : virtual_dir->open_dir(parent);
        if (!parent_dir) {
            return std::unexpected(BaseError::platform(
                parent_dir.error(), fmt::format("hard link: {}, to: {}", path_text(file.object),
                                                path_text(link_path))));
        }
        std::string leaf_name(leaf);
        // With flags 0, `linkat` does not follow a symbolic link at the source. An existing entry
        // at the link name counts as done, without checking what it points to.
        if (::linkat(AT_FDCWD, file.object.c_str(), parent_dir->fd(), leaf_name.c_str(), 0) != 0 &&
            errno != EEXIST) {
            return std::unexpected(
                BaseError::io(errno, fmt::format("hard link: {}, to: {}", path_text(file.object),
                                                 path_text(link_path))));
        }
        if (!legacy.map_to_resources) {
            continue;
        }
        // The resources folder is created and opened only when the first file needs mapping. It is
        // then reused for the rest of the list.
        if (!resources_dir) {
            auto opened = open_tree(resources_path);
            if (!opened) {
                return std::unexpected(std::move(opened.error()));
            }
            resources_dir = std::move(*opened);
        }
        std::filesystem::path copy_path = resources_path / file.name;
        auto existing = resources_dir->stat(file.name);
        bool valid = false;
        // Only kind and size are compared, not contents. A folder, or a file of a different size,
        // at that name leads to a new copy, and a missing entry does too. Any stat error other
        // than not-found aborts.
        if (existing) {
            valid = existing->kind == fsys::EntryKind::file && existing->size == file.size;
        } else if (!existing.error().not_found()) {
            return std::unexpected(
                BaseError::platform(existing.error(), "check file: " + path_text(copy_path)));
        }
        if (valid) {
            continue;
        }
        if (auto made = make_parent(*resources_dir, resources_path, parent); !made) {
            return std::unexpected(std::move(made.error()));
        }
        // `copy_into` reports an errno-style code, with 0 meaning success.
        if (int err = detail::copy_into(file.object, *resources_dir, file.name); err != 0) {
            return std::unexpected(BaseError::io(
                err,
                fmt::format("copy: {}, to: {}", path_text(file.object), path_text(copy_path))));
        }
    }
    return {};
}

}  // namespace tessarine
