/*
 * Confines every file operation of an instance to one folder handle, opened with no link on its
 * way, and refuses any managed path that climbs out of that folder or crosses a link.
 * open_instance_root opens the handle, and check_managed_path guards each path. The check is
 * repeated after create_dirs, because making folders changes what stands on the path. Writes go to
 * a uniquely named temporary that is synced, renamed over the target and followed by a sync of its
 * folder. Entries of the wrong kind are moved into a quarantine folder and reported on stderr, and
 * installed files are judged by exact size and SHA-256.
 */
#include "launcher-core/instance_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "json/utf8.hpp"
#include "launcher-core/file_paths.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/file_io.hpp"
#include "platform/temporary_file.hpp"
#include "platform/uuid.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

using platform::EntryKind;

// These are the texts the player sees. They carry no path, so where the offending entry matters,
// listing_stopped names it on stderr.
const char* const kParentIsLink = "Папка установки или её родитель не должны быть ссылкой";
const char* const kRootIsLink = "Папка установки не должна быть ссылкой";
const char* const kLeavesRoot = "Путь выходит за папку установки";
const char* const kLinkInside = "Ссылка в управляемой папке: установка остановлена";
const char* const kBadModsName = "Неверное имя файла в mods";

// Wraps a platform error as an I/O CoreError, in the unexpected form that every Result here
// returns.
std::unexpected<CoreError> fail(const platform::Error& error) {
    return std::unexpected(io_error(error));
}

// The folder part of a relative path ("" when it has none) and its last name.
std::pair<std::string_view, std::string_view> split_parent(std::string_view path) {
    // For "config/a/b.toml", the last slash gives {"config/a", "b.toml"}. For "mods", there is no
    // slash, so the result is {"", "mods"}.
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view{}, path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// A name as the player can recognise it, even when it is not UTF-8.
std::string shown_name(std::string_view path) {
    // Valid UTF-8 passes unchanged. Otherwise each byte at or above 0x80 becomes \xNN, so the line
    // stays ASCII; for example, byte 0xE9 is shown as \xe9.
    if (json::is_valid_utf8(path)) {
        return std::string(path);
    }
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// Stops a listing with its fixed text; the entry that stopped it is named on
// the diagnostic stream only.
std::unexpected<CoreError> listing_stopped(std::string_view path, CoreError error) {
    // An Invalid error prints its detail and any other kind prints its debug text. The error
    // itself goes back to the caller unchanged.
    const std::string line =
        fmt::format("ZOLVANTIA_LISTING_STOPPED path={} error={}\n", shown_name(path),
                    error.kind() == CoreError::Kind::Invalid ? error.detail() : error.debug());
    std::fputs(line.c_str(), stderr);
    return std::unexpected(std::move(error));
}

// Walks `folder` depth first and appends each non-folder entry's root-relative path to `out`;
// folders are only descended into. A refused or failing entry stops the whole walk, so `out` is
// partial whenever an error is returned.
Result<void> list_into(const platform::Dir& root, const std::string& folder,
                       std::vector<std::string>& out) {
    auto entries = root.list(folder);
    if (!entries) {
        // A link at the listed folder itself is refused as a link inside the managed tree, not
        // reported as an I/O failure.
        if (entries.error().kind() == platform::ErrorKind::link) {
            return listing_stopped(folder, CoreError::invalid(kLinkInside));
        }
        return fail(entries.error());
    }
    for (const auto& entry : *entries) {
        const std::string joined = folder + "/" + entry.name;
        if (!json::is_valid_utf8(entry.name)) {
            return listing_stopped(joined, CoreError::invalid(kBadModsName));
        }
        // Every joined path must pass the managed-path rule before it is stat-ed. An Invalid
        // refusal is reported with the entry's name, and any other failure is returned as it is.
        if (auto checked = check_managed_path(root, joined); !checked) {
            if (checked.error().kind() == CoreError::Kind::Invalid) {
                return listing_stopped(joined, std::move(checked.error()));
            }
            return checked;
        }
        auto st = root.stat(joined);
        if (!st) {
            if (st.error().not_found()) {
                continue;  // gone while the folder was read
            }
            return fail(st.error());
        }
        // The recursive call fills the same `out`, so nested files appear under their full path in
        // the order the listing met them.
        if (st->kind == EntryKind::directory) {
            if (auto listed = list_into(root, joined, out); !listed) {
                return listed;
            }
            continue;
        }
        // A file that the removal rule refuses stops the listing instead of being skipped, so a
        // returned list never silently leaves a file out.
        if (auto rule = check_removal_path(joined); !rule) {
            return listing_stopped(joined, CoreError::invalid(kBadModsName));
        }
        out.push_back(joined);
    }
    return {};
}

std::string_view kind_text(const platform::Stat& entry) {
    return platform::entry_kind_text(entry.mode);
}

}  // namespace

// Requires an absolute path (EINVAL otherwise), refuses a link at the folder or at any folder
// above it, creates missing folders, and opens the result relative to the system root. For
// example, "/home/u/game/" becomes "home/u/game", and the loop stats "home/u/game", "home/u",
// "home" and then "", which is the root itself.
Result<platform::Dir> open_instance_root(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        return std::unexpected(CoreError::io_os(EINVAL));
    }
    // Without links on the way (refused below), ".." is its lexical parent.
    std::filesystem::path normal = folder.lexically_normal();
    std::string relative = normal.relative_path().string();
    // lexically_normal keeps a trailing separator, so without this trim the first prefix stat-ed
    // would end in "/".
    while (!relative.empty() && relative.back() == '/') {
        relative.pop_back();
    }
    auto system_root = platform::Dir::root();
    if (!system_root) {
        return fail(system_root.error());
    }

    // The folder and each folder above it, up to "/".
    std::string_view prefix = relative;
    for (;;) {
        auto st = system_root->stat(prefix);
        // A link is refused whether stat reports it as the entry's kind or as a link error met on
        // the way.
        if (st && st->kind == EntryKind::link) {
            return invalid(kParentIsLink);
        }
        if (!st && st.error().kind() == platform::ErrorKind::link) {
            return invalid(kParentIsLink);
        }
        // A missing prefix is allowed here, because create_dirs makes it below.
        if (!st && !st.error().not_found()) {
            return fail(st.error());
        }
        if (prefix.empty()) {
            break;
        }
        std::size_t slash = prefix.rfind('/');
        prefix = slash == std::string_view::npos ? std::string_view{} : prefix.substr(0, slash);
    }

    // The folder the loop may have found missing is stat-ed and opened again after creation, still
    // refusing a link at either step.
    if (auto made = system_root->create_dirs(relative); !made) {
        if (made.error().kind() == platform::ErrorKind::link) {
            return invalid(kParentIsLink);
        }
        return fail(made.error());
    }
    auto st = system_root->stat(relative);
    if (!st) {
        if (st.error().kind() == platform::ErrorKind::link) {
            return invalid(kParentIsLink);
        }
        return fail(st.error());
    }
    if (st->kind == EntryKind::link) {
        return invalid(kRootIsLink);
    }
    auto opened = system_root->open_dir(relative);
    if (!opened) {
        if (opened.error().kind() == platform::ErrorKind::link) {
            return invalid(kRootIsLink);
        }
        return fail(opened.error());
    }
    return std::move(*opened);
}

// Refuses an absolute path, any ".." component, and "." as the first component. It then stats,
// without following, each prefix that ends at a real component, and refuses a link at any of them.
// A missing prefix passes, so a path that does not exist yet is accepted, and an empty path has no
// components and passes. For example, "a//./b" gives ends 1 and 6, so it stats "a" and then
// "a//./b".
Result<void> check_managed_path(const platform::Dir& root, std::string_view path) {
    // Split as the folder-handle layer does: at "/" only; empty components and
    // "." after the first component are no entries of their own.
    std::vector<std::size_t> ends;
    if (!path.empty() && path.front() == '/') {
        return invalid(kLeavesRoot);
    }
    std::size_t start = 0;
    bool first = true;
    // The `<=` lets the loop also read the part after the last slash, or the whole path when it
    // has no slash.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view component = path.substr(start, end - start);
        if (component == ".." || (first && component == ".")) {
            return invalid(kLeavesRoot);
        }
        if (!component.empty() && component != ".") {
            ends.push_back(end);
            first = false;
        }
        start = end + 1;
    }
    for (std::size_t end : ends) {
        auto st = root.stat(path.substr(0, end));
        if (st) {
            if (st->kind == EntryKind::link) {
                return invalid(kLinkInside);
            }
            continue;
        }
        // A missing prefix is accepted; any deeper prefix is then missing too and passes the same
        // way.
        if (st.error().not_found()) {
            continue;
        }
        if (st.error().kind() == platform::ErrorKind::link) {
            return invalid(kLinkInside);
        }
        return fail(st.error());
    }
    return {};
}

// Both path rules run first, and check_managed_path refuses a link even at the last component. The
// result is true for an entry of any kind, false only on not-found, and an error for anything
// else.
Result<bool> managed_path_exists(const platform::Dir& root, std::string_view path) {
    if (auto checked = check_build_file_path(path); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto st = root.stat_following(path);
    if (st) {
        return true;
    }
    if (st.error().not_found()) {
        return false;
    }
    return fail(st.error());
}

// Writes `bytes` to a fresh temporary in the target's folder, syncs it, renames it over the name
// and syncs the folder. Because of the rename, a reader sees either the old file or the whole new
// one.
Result<void> atomic_write(const platform::Dir& root, std::string_view path, std::string_view bytes,
                          FileKind kind) {
    if (auto checked = check_build_file_path(path); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_managed_path(root, path); !checked) {
        return checked;
    }
    auto [parent, name] = split_parent(path);
    if (!parent.empty()) {
        if (auto made = root.create_dirs(parent); !made) {
            return fail(made.error());
        }
    }
    // The path is checked again because create_dirs may have made prefixes that the first check
    // could only see as missing.
    if (auto checked = check_managed_path(root, path); !checked) {
        return checked;
    }
    auto folder = root.open_dir(parent);
    if (!folder) {
        return fail(folder.error());
    }

    // "state.json" -> "state.<uuid>.tmp", "journal" -> "journal.<uuid>.tmp": the
    // extension, if the name has one after its first character, gives way.
    const std::size_t dot = name.rfind('.');
    const std::string prefix =
        std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot)) + ".";
    const platform::TemporaryNames names{prefix, ".tmp"};
    platform::remove_leftover_temporaries(folder->fd(), "", names);
    auto temporary = platform::create_temporary(folder->fd(), "", names);
    if (!temporary) {
        return fail(temporary.error());
    }
    // New files are made without the execute bits; a program must run.
    if (kind == FileKind::program && ::fchmod(temporary->fd.get(), 0755) != 0) {
        return std::unexpected(CoreError::io_os(errno));
    }
    if (auto written = platform::write_all(temporary->fd, bytes); !written) {
        return fail(written.error());
    }
    if (auto synced = platform::sync_fd(temporary->fd); !synced) {
        return fail(synced.error());
    }
    // Renamed while still held, so no sweep takes it in between.
    if (auto renamed = folder->rename(temporary->path, name); !renamed) {
        return fail(renamed.error());
    }
    // The rename itself lasts only once the folder that holds it is on disk.
    if (auto synced = folder->sync(); !synced) {
        return fail(synced.error());
    }
    return {};
}

// Prints one line on stderr per moved entry, giving where it stood, where it is now kept, and why.
void report_set_aside(std::string_view path, std::string_view kept, std::string_view reason) {
    const std::string line =
        fmt::format("ZOLVANTIA_SET_ASIDE path={} kept={} reason={}\n", path, kept, reason);
    std::fputs(line.c_str(), stderr);
}

// The text names the entry's actual kind and the wanted one. The wanted kind reads "a folder" only
// for EntryKind::directory, and "a file" for every other kind.
std::string wrong_kind_reason(const platform::Stat& entry, EntryKind wanted) {
    return fmt::format("{} where {} belongs", kind_text(entry),
                       wanted == EntryKind::directory ? "a folder" : "a file");
}

// Moves the entry at `path` into `quarantine` under aside_name of its last name and a fresh UUID,
// and returns the new path. The quarantine is freed of wrong-kind entries and made first, and the
// destination is checked both before and after the folders are made.
Result<std::string> set_aside_entry(const platform::Dir& root, std::string_view path,
                                    std::string_view quarantine, std::string_view reason) {
    auto uuid = platform::uuid_v4();
    if (!uuid) {
        return fail(uuid.error());
    }
    const auto [parent, name] = split_parent(path);
    const std::string kept = fmt::format("{}/{}", quarantine, platform::aside_name(name, *uuid));
    std::string from(path);
    // The equality test comes first, so quarantine[path.size()] is read only when quarantine is
    // strictly longer than path. For example, with a path "q" and a quarantine "q/aside", the
    // entry "q" is first renamed to "q-<uuid>" beside itself, which frees "q" for create_dirs.
    if (quarantine == path || (quarantine.starts_with(path) && quarantine[path.size()] == '/')) {
        // It stands where the quarantine, or a folder above it, belongs: it
        // steps aside within its own folder, and the quarantine is made.
        from = parent.empty() ? fmt::format("{}-{}", name, *uuid)
                              : fmt::format("{}/{}-{}", parent, name, *uuid);
        if (auto checked = check_managed_path(root, from); !checked) {
            return std::unexpected(checked.error());
        }
        if (auto moved = root.rename(path, from); !moved) {
            return fail(moved.error());
        }
    } else if (auto cleared = clear_wrong_kind(root, quarantine, EntryKind::directory, quarantine);
               !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(root, kept); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root.create_dirs(quarantine); !made) {
        return fail(made.error());
    }
    if (auto checked = check_managed_path(root, kept); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto moved = root.rename(from, kept); !moved) {
        return fail(moved.error());
    }
    report_set_aside(path, kept, reason);
    return kept;
}

// When the record's bytes were read, a copy named by their SHA-256 is written into the quarantine
// instead of moving the entry. The same bytes are therefore kept only once, and the entry at
// `path` is not touched here.
Result<std::string> set_aside_record(const platform::Dir& root, std::string_view path,
                                     std::string_view quarantine,
                                     const std::optional<std::string>& bytes,
                                     std::string_view reason) {
    if (!bytes) {
        // Nothing in it could be read, so it moves whole.
        return set_aside_entry(root, path, quarantine, reason);
    }
    if (auto cleared = clear_wrong_kind(root, quarantine, EntryKind::directory, quarantine);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    const std::string kept = fmt::format(
        "{}/{}", quarantine, platform::aside_name(split_parent(path).second, sha256_hex(*bytes)));
    auto exists = managed_path_exists(root, kept);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    // An existing copy under this digest name is taken as already holding these bytes, so it is
    // not written again.
    if (!*exists) {
        if (auto written = atomic_write(root, kept, *bytes); !written) {
            return std::unexpected(written.error());
        }
    }
    report_set_aside(path, kept, reason);
    return kept;
}

// Walks `path` one prefix at a time: each prefix but the last must be a folder, and the last must
// be `wanted`. The first prefix of the wrong kind is set aside, and the walk stops there, since
// everything below it moved with it. For "a/b/c" with a file at "a/b", "a" passes, "a/b" is set
// aside, and "c" is never looked at.
Result<void> clear_wrong_kind(const platform::Dir& root, std::string_view path, EntryKind wanted,
                              std::string_view quarantine) {
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
        const bool last = end == std::string_view::npos;
        const std::string_view prefix = last ? path : path.substr(0, end);
        const EntryKind belongs = last ? wanted : EntryKind::directory;
        auto st = root.stat(prefix);
        if (!st) {
            // Missing: nothing below it exists either. A link or mount point
            // on the way is the path checks' to refuse.
            if (st.error().not_found() || st.error().kind() == platform::ErrorKind::link) {
                return {};
            }
            return fail(st.error());
        }
        // A link is left where it stands; the path checks that follow refuse it.
        if (st->kind == EntryKind::link) {
            return {};
        }
        if (st->kind != belongs) {
            auto kept = set_aside_entry(root, prefix, quarantine, wrong_kind_reason(*st, belongs));
            // Gone meanwhile is as good as set aside.
            if (!kept && kept.error().os_code() != ENOENT) {
                return std::unexpected(kept.error());
            }
            return {};
        }
        if (last) {
            return {};
        }
    }
}

// Opens the data folder as an instance root, creating it if missing and refusing links, and clears
// `path` there into the standard quarantine.
Result<void> clear_data_folder_entry(const std::filesystem::path& data_dir, std::string_view path,
                                     EntryKind wanted) {
    auto root = open_instance_root(data_dir);
    if (!root) {
        return std::unexpected(root.error());
    }
    return clear_wrong_kind(*root, path, wanted, kQuarantinePath);
}

// Moves the entry at `path` to kQuarantinePath/<transaction>/<path>, keeping its relative layout,
// and does nothing when the entry is missing. For example, "mods/a.jar" in transaction T goes to
// <quarantine>/T/mods/a.jar. If that target already exists, a file at `path` is unlinked and a
// folder is set aside beside the existing copy, so the first copy is never overwritten.
Result<void> quarantine_file(const platform::Dir& root, std::string_view path,
                             std::string_view transaction) {
    // The callers have already held `path` to its rule (a build file path, or a
    // player's file found in mods, whose name may be anything the system allows).
    // The quarantine path is ours and is only kept below the root: holding it to
    // the build-path length as well would leave a long path that no transaction
    // can ever displace.
    if (path.empty()) {
        return invalid("Неверный путь файла сборки");
    }
    if (auto checked = check_managed_path(root, path); !checked) {
        return checked;
    }
    auto st = root.stat(path);
    if (!st) {
        if (st.error().not_found()) {
            return {};
        }
        if (st.error().kind() == platform::ErrorKind::link) {
            return invalid(kLinkInside);
        }
        return fail(st.error());
    }
    if (st->kind == EntryKind::link) {
        return invalid(kLinkInside);
    }
    std::string target(kQuarantinePath);
    target += '/';
    target += transaction;
    target += '/';
    target += path;
    const std::string_view target_folder = split_parent(target).first;
    if (auto checked = check_managed_path(root, target); !checked) {
        return checked;
    }
    // Wrong-kind entries on the target's folder chain are set aside, and the folders made, before
    // the rename needs them.
    if (auto cleared = clear_wrong_kind(root, target_folder, EntryKind::directory, kQuarantinePath);
        !cleared) {
        return cleared;
    }
    if (auto made = root.create_dirs(target_folder); !made) {
        return fail(made.error());
    }
    if (auto checked = check_managed_path(root, target); !checked) {
        return checked;
    }
    auto kept = root.stat(target);
    if (kept) {
        // An earlier attempt of this transaction already holds the original.
        // A folder cannot simply be removed: it is kept beside that copy.
        if (st->kind == EntryKind::directory) {
            auto aside = set_aside_entry(root, path, target_folder,
                                         "a folder where a quarantined copy already is");
            return aside ? Result<void>() : std::unexpected(aside.error());
        }
        if (auto removed = root.unlink(path); !removed) {
            return fail(removed.error());
        }
        return {};
    }
    if (!kept.error().not_found()) {
        return fail(kept.error());
    }
    if (auto moved = root.rename(path, target); !moved) {
        return fail(moved.error());
    }
    return {};
}

namespace {
// A pipe, socket or device, which the folder-handle layer refuses to open.
bool holds_special_entry(const platform::Dir& root, std::string_view path) {
    auto st = root.stat(path);
    return st && st->kind == EntryKind::other;
}

}  // namespace

// Returns true only for a regular file of exactly `size` bytes whose SHA-256 hex equals `sha256`
// character for character. A missing entry, a link, or a pipe, socket or device reads as false,
// not as an error.
Result<bool> verify_installed_file(const platform::Dir& root, std::uint64_t size,
                                   std::string_view sha256, std::string_view path) {
    if (auto checked = check_build_file_path(path); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto file = root.open_file(path, platform::OpenMode::read);
    if (!file) {
        if (file.error().not_found() || file.error().kind() == platform::ErrorKind::link ||
            holds_special_entry(root, path)) {
            return false;
        }
        return fail(file.error());
    }
    // The stat is taken on the opened handle, so the size and kind judged are those of the file
    // that is actually hashed.
    auto st = platform::stat_fd(*file);
    if (!st) {
        return fail(st.error());
    }
    // Size is compared before hashing, so a file of the wrong size is never read.
    if (st->kind != EntryKind::file || st->size != size) {
        return false;
    }
    auto digest = sha256_hex(std::move(*file));
    if (!digest) {
        return std::unexpected(digest.error());
    }
    return *digest == sha256;
}

Result<bool> verify_installed_file(const platform::Dir& root, const PackFile& file,
                                   std::string_view path) {
    return verify_installed_file(root, file.size, file.sha256, path);
}

// Returns every non-folder entry below `folder`, recursively, as root-relative paths in listing
// order. Any refusal or failure returns no list at all.
Result<std::vector<std::string>> list_managed_folder(const platform::Dir& root,
                                                     std::string_view folder) {
    if (auto checked = check_managed_path(root, folder); !checked) {
        return std::unexpected(checked.error());
    }
    std::vector<std::string> out;
    if (auto listed = list_into(root, std::string(folder), out); !listed) {
        return std::unexpected(listed.error());
    }
    return out;
}

// stat_following follows a link at "mods", so a link to an existing entry counts, and no
// managed-path check runs here.
Result<bool> mods_folder_exists(const platform::Dir& root) {
    auto st = root.stat_following("mods");
    if (st) {
        return true;
    }
    if (st.error().not_found()) {
        return false;
    }
    return fail(st.error());
}

}  // namespace zolvantia::core
