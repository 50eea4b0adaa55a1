/*
 * Downloads, checks and stages a new launcher build next to the running one, then starts the
 * staged helper. download_launcher_update accepts only an HTTPS URL on the trusted metadata origin
 * whose path is built from the release's version and hash. It caps the body at the announced size
 * and passes it through verify_update_file. stage_update repeats the release and file checks, then
 * writes a transaction folder named by a fresh UUID under kUpdatesFolder holding the release
 * document, the candidate, a copy of the running launcher as helper and the job record, and only
 * then points pending.json and the recovery script at it. A new transaction is refused while
 * pending.json names one whose helper still runs; start_update_helper launches the staged helper
 * with the apply argument.
 */
#include "launcher-core/updater/staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "json/utf8.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/trust.hpp"
#include "launcher-core/updater/installation.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "platform/file_io.hpp"
#include "platform/uuid.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

// Error texts handed to invalid(); kDamaged covers both a size and a hash mismatch in
// verify_update_file.
constexpr std::string_view kUntrustedSource = "Недоверенный источник обновления лаунчера";
constexpr std::string_view kSizeMismatch = "Размер обновления лаунчера не совпадает";
constexpr std::string_view kTooLarge = "Слишком большой файл обновления лаунчера";
constexpr std::string_view kDamaged = "Файл обновления повреждён. Текущий лаунчер сохранён";
constexpr std::string_view kNoLauncherFolder = "Нет папки лаунчера";
constexpr std::string_view kBadLauncherPath = "Неверный путь лаунчера";
constexpr std::string_view kScriptTaken = "Файл восстановления занят другим файлом";
constexpr std::string_view kUpToDate = "Установлена актуальная версия лаунчера";
constexpr std::string_view kUpdateInProgress = "Дождись завершения текущей операции";
// Upper bound of 128 MiB on an announced release size; a larger release is refused as an untrusted
// source before any request is made.
constexpr std::uint64_t kMaxSize = 134'217'728;

// Wraps a platform error as a CoreError through io_error so it can be returned straight from a
// Result-returning function.
std::unexpected<CoreError> fail(const platform::Error& error) {
    return std::unexpected(io_error(error));
}

// Whether the transaction that ".launcher-updates/pending.json" names is still
// in the hands of its helper. A record that does not read names no transaction
// anyone works on.
Result<bool> pending_update_in_progress(const platform::Dir& root) {
    // The record path goes through clear_wrong_kind and then check_managed_path before it is read;
    // an error from either is returned rather than read as no transaction.
    if (auto cleared =
            clear_wrong_kind(root, kPendingJobPath, platform::EntryKind::file, kUpdatesQuarantine);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(root, kPendingJobPath); !checked) {
        return std::unexpected(checked.error());
    }
    // Read under the record size cap: a missing file and one over kMaxRecordBytes both mean no
    // live transaction, while any other read error is returned.
    auto bytes = root.read_file(kPendingJobPath, kMaxRecordBytes);
    if (!bytes) {
        if (bytes.error().not_found() || bytes.error().too_large()) {
            return false;
        }
        return fail(bytes.error());
    }
    // A record that does not parse, or whose id is not UUID text, counts as no record, so a
    // damaged pending.json does not block a new update.
    auto job = read_job(*bytes);
    if (!job || !is_uuid_text(job->id)) {
        return false;
    }
    return transaction_helper_running(root, job->id);
}

}  // namespace

// Size is compared before the hash, and the || short-circuits, so a wrong-sized body is rejected
// without hashing it. A matching file that is not an x86-64 little-endian ELF image gives
// kNotNativeUpdateText instead.
Result<void> verify_update_file(const Release& release, std::string_view bytes) {
    if (bytes.size() != release.size || sha256_hex(bytes) != release.sha256) {
        return invalid(kDamaged);
    }
    if (!is_native_launcher_image(bytes)) {
        return invalid(kNotNativeUpdateText);
    }
    return {};
}

Result<std::string> download_launcher_update(const Release& release, const UpdaterTrust& trust,
                                             const UpdateProgress& progress,
                                             const DownloadOptions& options) {
    // Any non-HTTPS URL is rejected before the other checks.
    if (auto https = require_https(release.url); !https) {
        return std::unexpected(https.error());
    }
    // The only path accepted: version 1.4.0 with hash ab12… must come from
    // /launcher/releases/1.4.0-ab12….exe, tying the URL to the announced bytes.
    const std::string expected_path =
        fmt::format("/launcher/releases/{}-{}.exe", release.version, release.sha256);
    // All four checks run before a client exists: same origin as the trusted metadata, exactly the
    // expected path, no query string, and an announced size within kMaxSize.
    if (release.url.origin() != trust.metadata_url.origin() ||
        release.url.pathname() != expected_path || release.url.query().has_value() ||
        release.size > kMaxSize) {
        return invalid(kUntrustedSource);
    }
    auto client = new_http_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    HttpRequest request;
    request.url = release.url.href();
    request.timeout = options.timeout;

    std::string buffer;
    std::optional<CoreError> refused;
    long error_status = 0;
    // The head callback can stop the transfer before any body arrives and the body callback after
    // each piece; each records why in error_status or refused and returns false to stop.
    const auto outcome = client->perform_with_head(
        request,
        [&](const ResponseHead& head) {
            // Any 4xx or 5xx status stops the transfer; the status is kept for the network error
            // built below.
            if (head.status >= 400 && head.status <= 599) {
                error_status = head.status;
                return false;
            }
            // Content-Length is optional, but when sent it must equal release.size exactly: 1000
            // announced and 999 sent stops before any body is read.
            if (head.content_length && *head.content_length != release.size) {
                refused = CoreError::invalid(kSizeMismatch);
                return false;
            }
            return true;
        },
        [&](std::string_view piece) {
            // Bounded before it grows: never more than the release says.
            if (buffer.size() + piece.size() > release.size) {
                // With release.size 1000, 900 bytes buffered and a 200-byte piece, 1100 > 1000, so
                // the piece is not appended.
                refused = CoreError::invalid(kTooLarge);
                return false;
            }
            buffer.append(piece);
            // Progress is optional; when set it receives the bytes received so far and the
            // announced total.
            if (progress) {
                progress(buffer.size(), release.size);
            }
            return true;
        });
    // A reason recorded by a callback is reported before the transfer outcome, so a refusal or
    // HTTP status is not hidden behind whatever the stopped transfer returned.
    if (refused) {
        return std::unexpected(std::move(*refused));
    }
    if (error_status != 0) {
        return std::unexpected(
            CoreError::network(fmt::format("HTTP status {}", error_status), error_status));
    }
    if (!outcome) {
        return std::unexpected(CoreError::network(outcome.error().detail));
    }
    // A body shorter than announced passes the byte cap but fails the size check here, as does any
    // hash mismatch.
    if (auto verified = verify_update_file(release, buffer); !verified) {
        return std::unexpected(verified.error());
    }
    return buffer;
}

// The script begins with kRecoveryMarker, the prefix stage_update uses to tell its own script from
// a foreign file, and runs the transaction's helper with kRestoreArgument. dirname of $0 resolves
// the helper relative to the script's own folder, not the caller's working directory.
std::string recovery_script(std::string_view transaction_id) {
    return fmt::format("{}exec \"$(dirname \"$0\")/.launcher-updates/{}/helper.exe\" {}\n",
                       kRecoveryMarker, transaction_id, kRestoreArgument);
}

// Same atomic write as for records but with the program file kind; used for the candidate, the
// helper and the recovery script.
Result<void> atomic_write_executable(const platform::Dir& root, std::string_view path,
                                     std::string_view bytes) {
    return atomic_write(root, path, bytes, FileKind::program);
}

Result<std::filesystem::path> stage_update(const UpdaterTrust& trust,
                                           const std::filesystem::path& executable,
                                           std::string_view running_version,
                                           std::string_view document, std::string_view candidate) {
    // A bare file name has an empty parent, leaving no folder to stage into.
    const std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) {
        return invalid(kNoLauncherFolder);
    }
    auto root = open_instance_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }

    // Only a script that begins with our marker is ours to replace.
    if (auto checked = check_managed_path(*root, kRecoveryScriptName); !checked) {
        return std::unexpected(checked.error());
    }
    // An existing script is ours only when it starts with kRecoveryMarker. One too large to read
    // is treated as foreign, a missing one is fine, and any other read error is returned.
    if (auto script = root->read_file(kRecoveryScriptName, kMaxRecordBytes)) {
        if (!script->starts_with(kRecoveryMarker)) {
            return invalid(kScriptTaken);
        }
    } else if (script.error().too_large()) {
        return invalid(kScriptTaken);
    } else if (!script.error().not_found()) {
        return fail(script.error());
    }

    // An absent highest-release record reaches accept_release as nullopt rather than as an empty
    // string.
    auto highest = read_highest_release(*root);
    if (!highest) {
        return std::unexpected(highest.error());
    }
    auto release =
        accept_release(trust, document, running_version,
                       *highest ? std::optional<std::string_view>(**highest) : std::nullopt);
    if (!release) {
        return std::unexpected(release.error());
    }
    auto new_version = parse_launcher_version(release->version);
    if (!new_version) {
        return std::unexpected(new_version.error());
    }
    auto old_version = parse_launcher_version(running_version);
    if (!old_version) {
        return std::unexpected(old_version.error());
    }
    // Only a strictly newer parsed version is staged; an equal or older one gives kUpToDate.
    if (!(*new_version > *old_version)) {
        return invalid(kUpToDate);
    }
    // The candidate bytes are checked again, this time against the release accepted here from the
    // document.
    if (auto verified = verify_update_file(*release, candidate); !verified) {
        return std::unexpected(verified.error());
    }

    // Only the file name is kept as the job target. It must be non-empty valid UTF-8, pass
    // check_exe_file_name and be a managed path before it is read.
    const std::string target = executable.filename().string();
    if (target.empty() || !json::is_valid_utf8(target)) {
        return invalid(kBadLauncherPath);
    }
    if (auto name = check_exe_file_name(target); !name) {
        return std::unexpected(name.error());
    }
    if (auto checked = check_managed_path(*root, target); !checked) {
        return std::unexpected(checked.error());
    }
    // The running launcher's bytes, capped at kMaxLauncherFileBytes, become both the helper copy
    // and old_sha256 in the job.
    auto running = root->read_file(target, kMaxLauncherFileBytes);
    if (!running) {
        return fail(running.error());
    }

    // The helper of the update in flight waits for its ready receipt in its own
    // transaction, while a new launcher confirms whatever pending.json names:
    // replacing the record under a live helper would have it roll a good update
    // back. The next update waits until that helper has finished.
    auto in_progress = pending_update_in_progress(*root);
    // An error while deciding is returned rather than treated as no update in progress.
    if (!in_progress) {
        return std::unexpected(in_progress.error());
    }
    if (*in_progress) {
        return invalid(kUpdateInProgress);
    }

    // A fresh UUID names the transaction, so each staging gets its own folder under
    // kUpdatesFolder.
    auto id = platform::uuid_v4();
    if (!id) {
        return fail(id.error());
    }
    const std::string transaction = fmt::format("{}/{}", kUpdatesFolder, *id);
    // Each path is checked as managed before it is created, first the shared updates folder and
    // then the transaction folder inside it.
    if (auto checked = check_managed_path(*root, kUpdatesFolder); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root->create_dirs(kUpdatesFolder); !made) {
        return fail(made.error());
    }
    if (auto checked = check_managed_path(*root, transaction); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root->create_dir(transaction); !made) {
        return fail(made.error());
    }

    // The job records the target name, this process's id, the old version with the hash of the
    // running file, and the new version.
    const Job job{.id = *id,
                  .target = target,
                  .parent_pid = static_cast<std::uint32_t>(::getpid()),
                  .old_version = std::string(running_version),
                  .old_sha256 = sha256_hex(*running),
                  .new_version = release->version};
    // Serialised before any file is written, so a write_job failure leaves only the empty
    // transaction folder.
    auto job_bytes = write_job(job);
    if (!job_bytes) {
        return std::unexpected(job_bytes.error());
    }
    // Transaction contents are written first, then pending.json, then the recovery script, so each
    // file that names the transaction is written only after what it names is in place.
    if (auto written = atomic_write(*root, transaction + "/release.json", document); !written) {
        return std::unexpected(written.error());
    }
    if (auto written = atomic_write_executable(
            *root, fmt::format("{}/{}", transaction, kCandidateFileName), candidate);
        !written) {
        return std::unexpected(written.error());
    }
    // The helper is a copy of the running launcher, not of the candidate.
    if (auto written = atomic_write_executable(
            *root, fmt::format("{}/{}", transaction, kHelperFileName), *running);
        !written) {
        return std::unexpected(written.error());
    }
    if (auto written = atomic_write(*root, transaction + "/job.json", *job_bytes); !written) {
        return std::unexpected(written.error());
    }
    // pending.json carries the same bytes as the transaction's own job.json.
    if (auto written = atomic_write(*root, kPendingJobPath, *job_bytes); !written) {
        return std::unexpected(written.error());
    }
    if (auto written = atomic_write_executable(*root, kRecoveryScriptName, recovery_script(*id));
        !written) {
        return std::unexpected(written.error());
    }
    // The helper's full path, as start_update_helper expects it.
    return folder / kUpdatesFolder / *id / kHelperFileName;
}

// Spawns the staged helper with kApplyArgument as its only argument and hands back its process
// handle; a spawn error becomes an io CoreError.
Result<LauncherProcess> start_update_helper(const std::filesystem::path& helper) {
    platform::SpawnOptions options;
    options.arguments.emplace_back(kApplyArgument);
    auto started = platform::spawn_process(helper, options);
    if (!started) {
        return fail(started.error());
    }
    return std::move(*started);
}

}  // namespace zolvantia::core
