/*
 * Checks and prepares the files an update relies on: where the update helper runs from, what the
 * launcher executable may be named, the installation lock, and putting a verified backup back in
 * place. It also starts the launcher and asks whether a transaction's helper is still running.
 * Every path inside the launcher folder goes through check_managed_path before it is touched, and
 * some steps check a path again after creating folders. restore_backup writes a temporary file in
 * .launcher-updates, syncs it, renames it over the target and syncs the folder, and only then
 * deletes the pending job record. The installation lock lasts as long as the caller keeps the
 * returned LockFile.
 */
#include "launcher-core/updater/installation.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/utf8.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/temporary_file.hpp"
#include "platform_errors.hpp"
#include "uuid_form.hpp"

namespace zolvantia::core {
namespace {

constexpr std::string_view kBadHelper = "Неверный helper";
constexpr std::string_view kHelperOutside = "Обновление запущено вне своей папки";
constexpr std::string_view kNoInstallFolder = "Нет папки установки";
constexpr std::string_view kBadExeName = "Неверное имя исполняемого файла лаунчера";
constexpr std::string_view kAlreadyOpen = "Лаунчер уже открыт. Переключись в его окно";
constexpr std::string_view kBadBackup = "Резервная копия не прошла проверку";

// An empty text counts as all hex, since no character fails; the one caller here passes exactly 32
// characters.
bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!json::is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}

// Only a to z change, so every comparison built on this ignores case for ASCII only; bytes of
// multi-byte UTF-8 characters pass through unchanged.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Sizes must match first, so "nul" equals "NUL" but "NUL " does not.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Tests the part of a name before its first dot against the Windows device names: CON, PRN, AUX
// and NUL in any case, or COM or LPT followed by one digit 1 to 9. So "lpt3" is reserved, but
// "COM0" and "COM10" are not.
bool is_reserved_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    for (auto name : kPlain) {
        if (equal_ignoring_ascii_case(stem, name)) {
            return true;
        }
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
        (equal_ignoring_ascii_case(stem.substr(0, 3), "COM") ||
         equal_ignoring_ascii_case(stem.substr(0, 3), "LPT"))) {
        return true;
    }
    return false;
}

}  // namespace

// Accepts four spellings: 32 hex digits with no hyphens, the hyphenated form in braces (38
// characters), the hyphenated form after "urn:uuid:", or the bare hyphenated form.
// is_hyphenated_uuid judges the last three.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) {
        return all_hex(text);
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return is_hyphenated_uuid(text.substr(1, 36));
    }
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.starts_with(kUrn)) {
        return is_hyphenated_uuid(text.substr(kUrn.size()));
    }
    return is_hyphenated_uuid(text);
}

// Expects the helper at <install>/.launcher-updates/<uuid>/<kHelperFileName> and returns the
// install folder together with the uuid folder name. An empty or non-UTF-8 folder name is refused
// before the layout is checked, so it reports kBadHelper rather than kHelperOutside.
Result<HelperLocation> locate_update_helper(const std::filesystem::path& executable) {
    const std::filesystem::path transaction = executable.parent_path();
    const std::string folder_name = transaction.filename().string();
    if (transaction.empty() || folder_name.empty() || !json::is_valid_utf8(folder_name)) {
        return invalid(kBadHelper);
    }
    const std::filesystem::path updates = transaction.parent_path();
    if (!is_uuid_text(folder_name) || executable.filename().string() != kHelperFileName ||
        updates.filename().string() != ".launcher-updates") {
        return invalid(kHelperOutside);
    }
    // A relative path such as ".launcher-updates/<id>/<helper>" has no parent left here and is
    // refused.
    std::filesystem::path launcher_folder = updates.parent_path();
    if (launcher_folder.empty()) {
        return invalid(kNoInstallFolder);
    }
    return HelperLocation{std::move(launcher_folder), folder_name};
}

// Returns the name unchanged when it passes. Every failure gives the same kBadExeName text.
Result<std::string> check_exe_file_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    // The stem runs up to the first dot, or is the whole name when there is none, so "con.exe" and
    // "Aux.tar.gz" are both refused.
    if (is_reserved_device_name(name.substr(0, dot))) {
        return invalid(kBadExeName);
    }
    // The limit counts bytes and is checked before decoding, so a name of multi-byte characters
    // reaches it with fewer characters.
    if (name.empty() || name.size() > 240) {
        return invalid(kBadExeName);
    }
    // An empty kLauncherNameSuffix switches this rule off. Otherwise the name must end with the
    // suffix, compared ignoring ASCII case.
    if (!kLauncherNameSuffix.empty() &&
        (name.size() < kLauncherNameSuffix.size() ||
         !equal_ignoring_ascii_case(name.substr(name.size() - kLauncherNameSuffix.size()),
                                    kLauncherNameSuffix))) {
        return invalid(kBadExeName);
    }
    const auto codes = json::decode_utf8(name);
    if (!codes) {
        return invalid(kBadExeName);
    }
    // C0 controls, DEL and C1 controls are refused anywhere in the name. The ASCII list covers
    // path separators and the other characters Windows does not allow in file names.
    for (char32_t c : *codes) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            return invalid(kBadExeName);
        }
        if (c < 0x80 &&
            std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
            return invalid(kBadExeName);
        }
    }
    // One plain name: "/" is already out, so only the two dot names remain.
    if (name == "." || name == "..") {
        return invalid(kBadExeName);
    }
    return std::string(name);
}

// The steps run in order: a wrong kind at the lock path is set aside, the path is checked,
// .launcher-updates is created, and the path is checked again so the open below sees a path
// checked after create_dirs.
Result<platform::LockFile> acquire_installation_lock(const std::filesystem::path& launcher_folder) {
    auto root = open_instance_root(launcher_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    // A lock file that is no file (a folder, a pipe, a device) is set aside
    // unopened and made again.
    if (auto cleared = clear_wrong_kind(*root, kInstallationLockPath, platform::EntryKind::file,
                                        kUpdatesQuarantine);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(*root, kInstallationLockPath); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root->create_dirs(".launcher-updates"); !made) {
        return std::unexpected(io_error(made.error()));
    }
    if (auto checked = check_managed_path(*root, kInstallationLockPath); !checked) {
        return std::unexpected(checked.error());
    }
    // Created when missing, never truncated, its content never read or written.
    auto file = root->open_file(kInstallationLockPath, platform::OpenMode::read |
                                                           platform::OpenMode::write |
                                                           platform::OpenMode::create);
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    // Any failure to take the lock is reported as the launcher already being open, not as an I/O
    // error. On success the LockFile keeps the opened file.
    auto lock = platform::LockFile::try_lock(std::move(*file));
    if (!lock) {
        return invalid(kAlreadyOpen);
    }
    return std::move(*lock);
}

// Only turns a spawn failure into an I/O CoreError.
Result<LauncherProcess> start_launcher(const std::filesystem::path& executable) {
    auto started = platform::spawn_process(executable);
    if (!started) {
        return std::unexpected(io_error(started.error()));
    }
    return std::move(*started);
}

// A missing helper file means false; any other stat error is returned. The file's device and inode
// are passed on, so the answer concerns this very file rather than its path.
Result<bool> transaction_helper_running(const platform::Dir& launcher_folder, std::string_view id) {
    // id goes into the path as given; check_managed_path is what vets the result.
    const std::string helper = fmt::format("{}/{}/{}", kUpdatesFolder, id, kHelperFileName);
    if (auto checked = check_managed_path(launcher_folder, helper); !checked) {
        return std::unexpected(checked.error());
    }
    auto st = launcher_folder.stat(helper);
    if (!st) {
        if (st.error().not_found()) {
            return false;
        }
        return std::unexpected(io_error(st.error()));
    }
    auto running = platform::program_is_running(st->device, st->inode);
    if (!running) {
        return std::unexpected(io_error(running.error()));
    }
    return *running;
}

// The backup must hash to job.old_sha256 before anything is touched. If the target already holds a
// file with that hash, nothing is written, so running a restore again after a crash just finishes
// by removing the job record.
Result<void> restore_backup(const platform::Dir& launcher_folder, const Job& job,
                            std::string_view backup) {
    if (sha256_hex(backup) != job.old_sha256) {
        return invalid(kBadBackup);
    }
    if (auto checked = check_managed_path(launcher_folder, job.target); !checked) {
        return checked;
    }
    bool in_place = false;
    // A target that is missing or cannot be read or hashed only leaves in_place false; these
    // errors are not reported.
    if (auto file = launcher_folder.open_file(job.target, platform::OpenMode::read)) {
        auto hash = sha256_hex(std::move(*file));
        in_place = hash && *hash == job.old_sha256;
    }
    if (!in_place) {
        // The target's name is vetted only on the path that writes to it.
        if (auto name = check_exe_file_name(job.target); !name) {
            return std::unexpected(name.error());
        }
        if (auto checked = check_managed_path(launcher_folder, job.target); !checked) {
            return checked;
        }
        if (auto checked = check_managed_path(launcher_folder, ".launcher-updates"); !checked) {
            return checked;
        }
        if (auto made = launcher_folder.create_dirs(".launcher-updates"); !made) {
            return std::unexpected(io_error(made.error()));
        }
        auto updates = launcher_folder.open_dir(".launcher-updates");
        if (!updates) {
            return std::unexpected(io_error(updates.error()));
        }
        // "restore-<uuid>.tmp"; what an earlier restore left there goes first.
        const platform::TemporaryNames names{"restore-", ".tmp"};
        platform::remove_leftover_temporaries(updates->fd(), "", names);
        // The result holds a path relative to the updates folder and an open descriptor. temporary
        // adds the folder prefix back so the rename below works from the launcher folder.
        auto made = platform::create_temporary(updates->fd(), "", names);
        if (!made) {
            return std::unexpected(io_error(made.error()));
        }
        const std::string temporary = ".launcher-updates/" + made->path;
        // The launcher must stay runnable: new files are made without the execute
        // bits. The file is held until it is renamed, so no sweep takes it first.
        if (::fchmod(made->fd.get(), 0755) != 0) {
            return std::unexpected(CoreError::io_os(errno));
        }
        if (auto written = platform::write_all(made->fd, backup); !written) {
            return std::unexpected(io_error(written.error()));
        }
        // The data is synced before the rename, so after a crash the target does not name a file
        // with missing content. The folder sync after the rename makes the rename itself durable.
        if (auto synced = platform::sync_fd(made->fd); !synced) {
            return std::unexpected(io_error(synced.error()));
        }
        if (auto renamed = launcher_folder.rename(temporary, job.target); !renamed) {
            return std::unexpected(io_error(renamed.error()));
        }
        if (auto synced = launcher_folder.sync(); !synced) {
            return std::unexpected(io_error(synced.error()));
        }
    }
    if (auto checked = check_managed_path(launcher_folder, kPendingJobPath); !checked) {
        return checked;
    }
    // A job record that is already gone is not an error, so the whole restore can be repeated.
    if (auto removed = launcher_folder.unlink(kPendingJobPath);
        !removed && !removed.error().not_found()) {
        return std::unexpected(io_error(removed.error()));
    }
    return {};
}

}  // namespace zolvantia::core
