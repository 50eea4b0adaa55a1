#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/updater/release.hpp"
#include "platform/error.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kLastResultPath = ".launcher-updates/last-result.json";

// Shown once by the launcher that a rollback put back.
inline constexpr std::string_view kRollbackNotice =
    "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки "
    "сохранены.";

// When ".launcher-updates/pending.json" names this executable and version,
// checks its signed release and this executable's SHA-256 and writes the
// transaction's ready receipt for the helper. No update in flight for this
// launcher is success with nothing written. A pending record whose helper can
// no longer read the receipt (its transaction has a final receipt, or its
// helper.exe no longer runs) is stale: it is removed and the start succeeds.
// A pending record that does not read as a job (or is too long to be one) is
// set aside in ".launcher-updates/quarantine", removed, reported on standard
// error, and the start succeeds.
Result<void> confirm_started_update(const UpdaterTrust& trust,
                                    const std::filesystem::path& executable,
                                    std::string_view running_version, Clock clock = &unix_now);

// The rollback notice when ".launcher-updates/last-result.json" records a
// rollback to this version; the record is removed so the notice shows once.
// A record for another version or one that does not read stays, silently.
Result<std::optional<std::string>> take_rollback_notice(
    const std::filesystem::path& launcher_folder, std::string_view running_version);

// The work of `acknowledge_launcher_update`: confirms the start of this
// executable and, on success, opens the start-up gate. A failure is the one
// text the command answers; the gate stays as it was.
std::expected<void, std::string> acknowledge_launcher_update(
    const UpdaterTrust& trust, const platform::Result<std::filesystem::path>& executable,
    std::atomic<bool>& startup_acknowledged, std::string_view running_version = kLauncherVersion);
// The same for the running process's own executable.
std::expected<void, std::string> acknowledge_launcher_update(
    const UpdaterTrust& trust, std::atomic<bool>& startup_acknowledged,
    std::string_view running_version = kLauncherVersion);

// `bootstrap`'s updateRecovery: the notice in an installed configuration,
// nothing elsewhere (without looking at any file); a failure is the one text.
std::expected<std::optional<std::string>, std::string> update_recovery_notice(
    const LauncherConfig& config, const platform::Result<std::filesystem::path>& executable,
    std::string_view running_version = kLauncherVersion);
std::expected<std::optional<std::string>, std::string> update_recovery_notice(
    const LauncherConfig& config, std::string_view running_version = kLauncherVersion);

}  // namespace zolvantia::core
