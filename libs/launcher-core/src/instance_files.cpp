#include "launcher-core/instance_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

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

const char* const kParentIsLink = "Папка установки или её родитель не должны быть ссылкой";
const char* const kRootIsLink = "Папка установки не должна быть ссылкой";
const char* const kLeavesRoot = "Путь выходит за папку установки";
const char* const kLinkInside = "Ссылка в управляемой папке: установка остановлена";

std::unexpected<CoreError> fail(const platform::Error& error) {
    return std::unexpected(io_error(error));
}

// The folder part of a relative path ("" when it has none) and its last name.
std::pair<std::string_view, std::string_view> split_parent(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view{}, path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// A name as the player can recognise it, even when it is not UTF-8.
std::string shown_name(std::string_view path) {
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

Result<void> list_into(const platform::Dir& root, const std::string& folder,
                       std::vector<std::string>& out) {
    auto entries = root.list(folder);
    if (!entries) {
        if (entries.error().kind() == platform::ErrorKind::link) {
            return std::unexpected(
                CoreError::invalid(fmt::format("{} ({})", kLinkInside, shown_name(folder))));
        }
        return fail(entries.error());
    }
    for (const auto& entry : *entries) {
        const std::string joined = folder + "/" + entry.name;
        if (!json::is_valid_utf8(entry.name)) {
            return std::unexpected(CoreError::invalid(
                fmt::format("Неверное имя файла в mods: {}", shown_name(joined))));
        }
        if (auto checked = check_managed_path(root, joined); !checked) {
            if (checked.error().kind() == CoreError::Kind::Invalid) {
                return std::unexpected(CoreError::invalid(
                    fmt::format("{} ({})", checked.error().detail(), shown_name(joined))));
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
        if (st->kind == EntryKind::directory) {
            if (auto listed = list_into(root, joined, out); !listed) {
                return listed;
            }
            continue;
        }
        if (auto rule = check_removal_path(joined); !rule) {
            return std::unexpected(CoreError::invalid(
                fmt::format("Неверное имя файла в mods: {}", shown_name(joined))));
        }
        out.push_back(joined);
    }
    return {};
}

}  // namespace

Result<platform::Dir> open_instance_root(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        return std::unexpected(CoreError::io_os(EINVAL));
    }
    // Without links on the way (refused below), ".." is its lexical parent.
    std::filesystem::path normal = folder.lexically_normal();
    std::string relative = normal.relative_path().string();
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
        if (st && st->kind == EntryKind::link) {
            return invalid(kParentIsLink);
        }
        if (!st && st.error().kind() == platform::ErrorKind::link) {
            return invalid(kParentIsLink);
        }
        if (!st && !st.error().not_found()) {
            return fail(st.error());
        }
        if (prefix.empty()) {
            break;
        }
        std::size_t slash = prefix.rfind('/');
        prefix = slash == std::string_view::npos ? std::string_view{} : prefix.substr(0, slash);
    }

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

Result<void> check_managed_path(const platform::Dir& root, std::string_view path) {
    // Split as the folder-handle layer does: at "/" only; empty components and
    // "." after the first component are no entries of their own.
    std::vector<std::size_t> ends;
    if (!path.empty() && path.front() == '/') {
        return invalid(kLeavesRoot);
    }
    std::size_t start = 0;
    bool first = true;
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

Result<std::string> set_aside_record(const platform::Dir& root, std::string_view path,
                                     std::string_view folder, std::string_view stem,
                                     const std::optional<std::string>& bytes) {
    if (bytes) {
        std::string target =
            std::string(folder) + "/" + std::string(stem) + "-" + sha256_hex(*bytes) + ".json";
        auto kept = managed_path_exists(root, target);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        if (!*kept) {
            if (auto written = atomic_write(root, target, *bytes); !written) {
                return std::unexpected(written.error());
            }
        }
        return target;
    }
    // Too large to read: nothing in it can be used, so it moves whole.
    auto uuid = platform::uuid_v4();
    if (!uuid) {
        return fail(uuid.error());
    }
    std::string target = std::string(folder) + "/" + std::string(stem) + "-" + *uuid + ".json";
    if (auto made = root.create_dirs(folder); !made) {
        return fail(made.error());
    }
    if (auto checked = check_managed_path(root, target); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto moved = root.rename(path, target); !moved) {
        return fail(moved.error());
    }
    return target;
}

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
    if (auto checked = check_managed_path(root, target); !checked) {
        return checked;
    }
    if (auto made = root.create_dirs(split_parent(target).first); !made) {
        return fail(made.error());
    }
    if (auto checked = check_managed_path(root, target); !checked) {
        return checked;
    }
    auto kept = root.stat(target);
    if (kept) {
        // An earlier attempt of this transaction already holds the original.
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

bool holds_special_entry(const platform::Dir& root, std::string_view path) {
    auto st = root.stat(path);
    return st && st->kind == EntryKind::other;
}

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
    auto st = platform::stat_fd(*file);
    if (!st) {
        return fail(st.error());
    }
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
