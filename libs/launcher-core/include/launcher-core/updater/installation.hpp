#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher-core/error.hpp"
#include "launcher-core/updater/process.hpp"
#include "launcher-core/updater/records.hpp"
#include "platform/dir.hpp"
#include "platform/lock_file.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kInstallationLockPath = ".launcher-updates/installation.lock";
inline constexpr std::string_view kPendingJobPath = ".launcher-updates/pending.json";
inline constexpr std::string_view kHelperFileName = "helper.exe";

// Whether `text` is a UUID in one of the forms a standard parser takes: 32
// hexadecimal digits, 8-4-4-4-12, the same in braces, or after "urn:uuid:".
bool is_uuid_text(std::string_view text);

struct HelperLocation {
    std::filesystem::path launcher_folder;
    std::string transaction_id;  // the transaction folder's name, unchanged
};

// Recognises a transaction's helper by its path:
// <launcher folder>/.launcher-updates/<uuid>/helper.exe.
Result<HelperLocation> locate_update_helper(const std::filesystem::path& executable);

// The rule for the launcher executable's own file name; answers it unchanged.
Result<std::string> check_exe_file_name(std::string_view name);

// Takes ".launcher-updates/installation.lock" below the launcher folder
// without waiting; the lock lasts while the returned file stays open. Another
// holder: "Лаунчер уже открыт. Переключись в его окно".
Result<platform::LockFile> acquire_installation_lock(const std::filesystem::path& launcher_folder);

// Starts a launcher executable with no arguments and no window of ours.
Result<LauncherProcess> start_launcher(const std::filesystem::path& executable);

// Whether a process runs the helper.exe of transaction `id` (its update
// helper, or a restore started from it), paused ones included. The program
// file is matched, not a recorded process id that the system may have given to
// another program since; a helper that ended is not found.
Result<bool> transaction_helper_running(const platform::Dir& launcher_folder, std::string_view id);

// Puts the previous launcher back from the backup bytes (a transaction's
// helper.exe) when the target does not already hold it, then removes
// ".launcher-updates/pending.json". The caller holds the installation lock.
Result<void> restore_backup(const platform::Dir& launcher_folder, const Job& job,
                            std::string_view backup);

}  // namespace zolvantia::core
