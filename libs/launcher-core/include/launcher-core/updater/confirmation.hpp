#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/updater/release.hpp"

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

}  // namespace zolvantia::core
