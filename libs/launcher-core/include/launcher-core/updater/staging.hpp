#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/updater/process.hpp"
#include "launcher-core/updater/records.hpp"
#include "platform/dir.hpp"

namespace zolvantia::core {

// The recovery script next to the launcher and its first line, by which the
// launcher knows the file as its own.
inline constexpr std::string_view kRecoveryScriptName = "ZOLVANTIA-Recover.sh";
// The marker is the first two lines: the interpreter line, then the comment
// that names the script.
inline constexpr std::string_view kRecoveryMarker = "#!/bin/sh\n# ZOLVANTIA launcher recovery v1\n";
inline constexpr std::string_view kCandidateFileName = "candidate.exe";
inline constexpr std::string_view kApplyArgument = "--apply-launcher-update";
inline constexpr std::string_view kRestoreArgument = "--restore-launcher-update";

// Called after each received piece with the bytes received so far and the
// release's size.
using UpdateProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadOptions {
    // From connecting until the last byte of the body.
    std::chrono::milliseconds timeout{std::chrono::seconds(180)};
};

// Fetches the release's executable into memory from the one address its
// metadata implies, never keeping more than its size, and verifies it.
Result<std::string> download_launcher_update(const Release& release, const UpdaterTrust& trust,
                                             const UpdateProgress& progress = {},
                                             const DownloadOptions& options = {});

// Exact size, SHA-256, and an executable this build can run.
Result<void> verify_update_file(const Release& release, std::string_view bytes);

// The recovery script for a transaction: a POSIX shell script that starts the
// transaction's helper.exe, found from the script's own folder.
std::string recovery_script(std::string_view transaction_id);

// Writes `bytes` below `root` in one rename, as a runnable file (mode 0755).
Result<void> atomic_write_executable(const platform::Dir& root, std::string_view path,
                                     std::string_view bytes);

// Accepts the release document once more and writes a transaction next to the
// running launcher: the document, the candidate, a copy of the running
// executable as helper and backup, the job, pending.json and the recovery
// script. Answers the path of the transaction's helper.exe. While the
// helper of the transaction that pending.json names still runs, nothing is
// written: "Дождись завершения текущей операции".
Result<std::filesystem::path> stage_update(const UpdaterTrust& trust,
                                           const std::filesystem::path& executable,
                                           std::string_view running_version,
                                           std::string_view document, std::string_view candidate);

// Starts a transaction's helper.exe with --apply-launcher-update in a session
// of its own; does not wait for it.
Result<LauncherProcess> start_update_helper(const std::filesystem::path& helper);

}  // namespace zolvantia::core
