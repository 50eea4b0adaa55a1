/*
 * Runs the helper side of a launcher update: it opens a transaction folder below the launcher
 * folder, checks its job and signed release, swaps the staged launcher in and watches the new
 * launcher for a ready receipt. apply_update waits for the launcher that started the helper to
 * exit, checks the candidate before and again under the installation lock, renames it over the
 * target, starts it and polls until a ready receipt confirms the release, the process ends or the
 * deadline passes. Confirmation writes a confirmed result and removes the pending job; every other
 * outcome after the start stops the new launcher and rolls back from the helper file, which must
 * hash to the job's old_sha256. restore_update takes the same way back without the expiry checks.
 * Here the target is replaced or restored only while the installation lock is held, and the lock
 * is released before any launcher starts.
 */
#include "launcher-core/updater/helper.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "launcher-core/envelope.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/confirmation.hpp"
#include "launcher-core/updater/installation.hpp"
#include "launcher-core/updater/records.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/staging.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "platform/process.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

constexpr std::string_view kBadTransaction = "Неверная транзакция обновления";
constexpr std::string_view kBadTransactionRelease = "Неверный выпуск транзакции обновления";
constexpr std::string_view kBackupDamaged = "Резервный лаунчер повреждён";
constexpr std::string_view kParentStillRuns = "Не удалось дождаться закрытия исходного лаунчера";
constexpr std::string_view kLauncherChanged = "Лаунчер изменился после подготовки обновления";
constexpr std::string_view kBadRestoreTransaction = "Неверная транзакция восстановления";
constexpr std::string_view kBadRestoreRelease = "Неверный выпуск восстановления";
constexpr std::string_view kForeignLauncher =
    "Этот резервный файл не относится к текущему лаунчеру";
// Identity a release must carry, beside the platform and the job's new version, for restore_update
// to accept it.
constexpr std::string_view kProduct = "zolvantia-launcher";
constexpr std::string_view kChannel = "stable";

// Wraps a folder-handle failure as the Io error this file returns.
std::unexpected<CoreError> fail(const platform::Error& error) {
    return std::unexpected(io_error(error));
}

// The transaction's files, relative to the launcher folder.
struct TransactionPaths {
    // The updates folder joined with the transaction id; the others lie inside it. job, release,
    // ready and result are records, candidate is the staged launcher and helper the copy of the
    // previous launcher that serves as the backup.
    std::string folder;
    std::string job;
    std::string release;
    std::string candidate;
    std::string helper;
    std::string ready;
    std::string result;

    // Members are initialised in declaration order, so folder is built before the others use it;
    // declaring folder below them would have them read it before it is built.
    explicit TransactionPaths(std::string_view id)
        : folder(fmt::format("{}/{}", kUpdatesFolder, id)),
          job(folder + "/job.json"),
          release(folder + "/release.json"),
          candidate(fmt::format("{}/{}", folder, kCandidateFileName)),
          helper(fmt::format("{}/{}", folder, kHelperFileName)),
          ready(folder + "/ready.json"),
          result(folder + "/result.json") {}
};

// Unlike an optional read, a missing or over-long file is an error here, never an empty result.
Result<std::string> read_checked(const platform::Dir& root, std::string_view path,
                                 std::size_t max_bytes) {
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto bytes = root.read_file(path, max_bytes);
    if (!bytes) {
        return fail(bytes.error());
    }
    return std::move(*bytes);
}

// The checked job of a transaction; `bad` is the text for a job that does not
// belong to its folder.
Result<Job> read_transaction_job(const platform::Dir& root, const TransactionPaths& paths,
                                 std::string_view id, std::string_view bad) {
    auto bytes = read_checked(root, paths.job, kMaxRecordBytes);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto job = read_job(*bytes);
    if (!job) {
        return std::unexpected(job.error());
    }
    // A job copied in from another transaction folder, or one naming a target that
    // check_exe_file_name refuses, fails with the caller's text.
    if (job->id != id || !check_exe_file_name(job->target)) {
        return invalid(bad);
    }
    return job;
}

// A transaction as its helper finds it: where it lies, its checked job and
// the signed release it was started with.
struct OpenedTransaction {
    std::filesystem::path launcher_folder;
    platform::Dir root;
    TransactionPaths paths;
    Job job;
    std::string document;  // the release, not yet verified
};

// Opens the transaction that `helper` belongs to. Every file it reads is
// checked first; the staged launcher too with `with_candidate` (the apply
// needs it, the way back does not). `bad` is the text for a job that does not
// belong to its folder.
Result<OpenedTransaction> open_transaction(const std::filesystem::path& helper, bool with_candidate,
                                           std::string_view bad) {
    // The helper's own path yields both the launcher folder and the transaction id; a path that
    // locates no helper ends here.
    auto location = locate_update_helper(helper);
    if (!location) {
        return std::unexpected(location.error());
    }
    const std::string& id = location->transaction_id;
    auto root = open_instance_root(location->launcher_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    TransactionPaths paths(id);
    // All paths are checked before any is read, so a bad entry fails before the job is parsed; the
    // candidate is skipped for restore_update, which never reads it.
    for (const std::string* path : {&paths.job, &paths.release, &paths.candidate, &paths.helper}) {
        if (path == &paths.candidate && !with_candidate) {
            continue;
        }
        if (auto checked = check_managed_path(*root, *path); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto job = read_transaction_job(*root, paths, id, bad);
    if (!job) {
        return std::unexpected(job.error());
    }
    // Only read here; apply_update and restore_update each verify it in their own way.
    auto document = read_checked(*root, paths.release, kMaxSignedDocument);
    if (!document) {
        return std::unexpected(document.error());
    }
    return OpenedTransaction{.launcher_folder = std::move(location->launcher_folder),
                             .root = std::move(*root),
                             .paths = std::move(paths),
                             .job = std::move(*job),
                             .document = std::move(*document)};
}

Result<std::string> read_backup(const platform::Dir& root, const TransactionPaths& paths,
                                const Job& job) {
    // The helper file is the copy of the previous launcher; its hash must equal the job's
    // old_sha256, so a damaged copy is never restored.
    auto backup = read_checked(root, paths.helper, kMaxLauncherFileBytes);
    if (!backup) {
        return backup;
    }
    if (sha256_hex(*backup) != job.old_sha256) {
        return invalid(kBackupDamaged);
    }
    return backup;
}

// result.json ends the transaction for a later pending_is_stale check; the copy at kLastResultPath
// is what take_rollback_notice reads and deletes, so the previous launcher reports the rollback
// once.
Result<void> write_rolled_back(const platform::Dir& root, const TransactionPaths& paths,
                               const Job& job) {
    const std::string receipt = write_receipt(Receipt{
        .id = job.id, .version = job.old_version, .status = std::string(kReceiptRolledBack)});
    if (auto written = atomic_write(root, paths.result, receipt); !written) {
        return written;
    }
    return atomic_write(root, kLastResultPath, receipt);
}

// Puts the previous launcher back after the new one could not run, records
// the rollback so that the previous launcher says so once, and starts it.
Result<void> roll_back(const std::filesystem::path& launcher_folder, const platform::Dir& root,
                       const TransactionPaths& paths, const Job& job, std::string_view backup) {
    auto lock = acquire_installation_lock(launcher_folder);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    if (auto restored = restore_backup(root, job, backup); !restored) {
        return restored;
    }
    if (auto recorded = write_rolled_back(root, paths, job); !recorded) {
        return recorded;
    }
    // Released after both receipts are written and before the start, so the lock is not held while
    // the restored launcher runs.
    lock->release();
    auto started = start_launcher(launcher_folder / job.target);
    if (!started) {
        return std::unexpected(started.error());
    }
    return {};
}

// Whether the ready receipt in the transaction confirms this release.
Result<bool> confirmed(const platform::Dir& root, const TransactionPaths& paths, const Job& job,
                       const Release& release) {
    if (auto checked = check_managed_path(root, paths.ready); !checked) {
        return std::unexpected(checked.error());
    }
    // Any read failure, a missing file included, counts as not yet confirmed, so the caller keeps
    // polling until the process ends or the deadline passes.
    auto bytes = root.read_file(paths.ready, kMaxRecordBytes);
    if (!bytes) {
        return false;
    }
    auto receipt = read_receipt(*bytes);
    // The receipt must name this transaction, the release's version and the ready status; one left
    // by another transaction or version does not confirm.
    return receipt && receipt->id == job.id && receipt->version == release.version &&
           receipt->status == kReceiptReady;
}

}  // namespace

// Returns once the process `pid` has gone, or at once when none exists. Otherwise it waits up to
// `limit` only if that process runs the same file as `target`, compared by device and inode; a
// process running another program, or whose program cannot be read, is refused without waiting.
Result<void> wait_for_parent_exit(std::uint32_t pid, const std::filesystem::path& target,
                                  std::chrono::milliseconds limit) {
    auto opened = platform::open_process(static_cast<pid_t>(pid));
    if (!opened) {
        return fail(opened.error());
    }
    // No such process: the parent has already exited.
    if (!*opened) {
        return {};
    }
    const platform::Process& process = **opened;
    auto ended = process.has_ended();
    if (ended && *ended) {
        return {};
    }
    // The program is read while the descriptor holds the process: when it
    // still runs afterwards, the program was this process's own.
    auto program = platform::process_program(static_cast<pid_t>(pid));
    // An end between the two checks means the parent is gone, whatever the program lookup
    // returned.
    ended = process.has_ended();
    if (ended && *ended) {
        return {};
    }
    if (!program) {
        return invalid(kParentStillRuns);
    }
    struct ::stat target_stat {};
    const bool target_known = ::stat(target.c_str(), &target_stat) == 0;
    const bool same_program = target_known &&
                              static_cast<std::uint64_t>(target_stat.st_dev) == program->first &&
                              static_cast<std::uint64_t>(target_stat.st_ino) == program->second;
    if (!same_program) {
        // Its id was reused by another program, which we do not wait for.
        return invalid(kParentStillRuns);
    }
    auto waited = process.wait_for(limit);
    // A failed wait and a timeout both count as the parent still running.
    if (!waited || !*waited) {
        return invalid(kParentStillRuns);
    }
    return {};
}

// Renames the candidate over the target within one folder, then syncs the folder so the new entry
// is on disk before the new launcher starts.
Result<void> replace_exe(const platform::Dir& launcher_folder, std::string_view target,
                         std::string_view candidate) {
    if (auto renamed = launcher_folder.rename(candidate, target); !renamed) {
        return fail(renamed.error());
    }
    if (auto synced = launcher_folder.sync(); !synced) {
        return fail(synced.error());
    }
    return {};
}

Result<void> apply_update(const UpdaterTrust& trust, const std::filesystem::path& helper,
                          const HelperTimings& timings) {
    auto opened = open_transaction(helper, true, kBadTransaction);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto& [launcher_folder, root, paths, job, document] = *opened;
    auto highest = read_highest_release(root);
    if (!highest) {
        return std::unexpected(highest.error());
    }
    auto release =
        accept_release(trust, document, job.old_version,
                       *highest ? std::optional<std::string_view>(**highest) : std::nullopt);
    if (!release) {
        return std::unexpected(release.error());
    }
    auto new_version = parse_launcher_version(release->version);
    if (!new_version) {
        return std::unexpected(new_version.error());
    }
    auto old_version = parse_launcher_version(job.old_version);
    if (!old_version) {
        return std::unexpected(old_version.error());
    }
    // The signed release must name the job's new version and be strictly newer than the old one,
    // so a release equal to the running version is refused even when its signature holds.
    if (release->version != job.new_version || !(*new_version > *old_version)) {
        return invalid(kBadTransactionRelease);
    }
    // Candidate and backup are both read before waiting for the parent, so a missing or damaged
    // backup stops the update while the old launcher is still in place.
    auto candidate = read_checked(root, paths.candidate, kMaxLauncherFileBytes);
    if (!candidate) {
        return std::unexpected(candidate.error());
    }
    auto backup = read_backup(root, paths, job);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    const std::filesystem::path target = launcher_folder / job.target;
    if (auto checked = check_managed_path(root, job.target); !checked) {
        return checked;
    }
    // The swap waits for the parent to exit; if it does not within timings.parent_exit, the update
    // ends with the old launcher untouched.
    if (auto waited = wait_for_parent_exit(job.parent_pid, target, timings.parent_exit); !waited) {
        return waited;
    }
    // A candidate that no longer checks out is not applied: the previous
    // launcher comes back as a restore would bring it.
    if (!verify_update_file(*release, *candidate)) {
        return restore_update(trust, helper);
    }

    auto lock = acquire_installation_lock(launcher_folder);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    {
        // The target must still hash to old_sha256: a launcher changed since the job was written
        // is not overwritten, and the backup would not match it anyway.
        auto file = root.open_file(job.target, platform::OpenMode::read);
        if (!file) {
            return fail(file.error());
        }
        auto hash = sha256_hex(std::move(*file));
        if (!hash) {
            return std::unexpected(hash.error());
        }
        if (*hash != job.old_sha256) {
            return invalid(kLauncherChanged);
        }
    }
    // Checked again under the lock: the copy may have changed while we waited.
    auto again = read_checked(root, paths.candidate, kMaxLauncherFileBytes);
    if (!again) {
        return std::unexpected(again.error());
    }
    if (auto verified = verify_update_file(*release, *again); !verified) {
        return verified;
    }
    // On a failed rename the backup is written back, the lock released and the previous launcher
    // started; the rename error is what the caller sees.
    if (auto swapped = replace_exe(root, job.target, paths.candidate); !swapped) {
        if (auto restored = restore_backup(root, job, *backup); !restored) {
            return restored;
        }
        lock->release();
        if (auto started = start_launcher(target); !started) {
            return std::unexpected(started.error());
        }
        return swapped;
    }
    lock->release();

    auto launched = start_launcher(target);
    if (!launched) {
        // The new launcher cannot even start: the previous one comes back, and
        // says so once like after any rollback.
        if (auto rolled = roll_back(launcher_folder, root, paths, job, *backup); !rolled) {
            return rolled;
        }
        return std::unexpected(launched.error());
    }

    // Polls every timings.poll until the deadline; has_ended stops the wait early once the new
    // launcher exits without confirming.
    const auto deadline = std::chrono::steady_clock::now() + timings.confirmation;
    for (;;) {
        auto ready = confirmed(root, paths, job, *release);
        if (!ready) {
            return std::unexpected(ready.error());
        }
        if (*ready) {
            const std::string receipt =
                write_receipt(Receipt{.id = job.id,
                                      .version = release->version,
                                      .status = std::string(kReceiptConfirmed)});
            // result.json is written before the pending job goes, so a later start that still
            // finds the pending job reads a confirmed receipt and removes it as stale.
            if (auto written = atomic_write(root, paths.result, receipt); !written) {
                return written;
            }
            // The update is confirmed by now: a pending record already gone
            // is no failure.
            if (auto checked = check_managed_path(root, kPendingJobPath); !checked) {
                return checked;
            }
            if (auto removed = root.unlink(kPendingJobPath);
                !removed && !removed.error().not_found()) {
                return fail(removed.error());
            }
            return {};
        }
        auto ended = launched->has_ended();
        if (!ended) {
            return fail(ended.error());
        }
        if (*ended || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(timings.poll);
    }

    // Not confirmed in time: a new launcher still running is terminated, and wait reaps it before
    // the previous launcher is put back.
    auto ended = launched->has_ended();
    if (!ended) {
        return fail(ended.error());
    }
    if (!*ended) {
        if (auto killed = launched->terminate(); !killed) {
            return fail(killed.error());
        }
    }
    if (auto reaped = launched->wait(); !reaped) {
        return fail(reaped.error());
    }
    return roll_back(launcher_folder, root, paths, job, *backup);
}

Result<void> run_apply_update(const UpdaterTrust& trust, std::filesystem::path executable,
                              const HelperTimings& timings) {
    return apply_update(trust, executable, timings);
}

// True when the path locates a helper in a transaction folder; any error in locating it reads as
// false.
bool is_update_helper(const std::filesystem::path& executable) {
    return locate_update_helper(executable).has_value();
}

// Puts the previous launcher back from the helper's backup, records the rollback and starts it;
// apply_update also comes here when the candidate fails its check after the parent exited.
Result<void> restore_update(const UpdaterTrust& trust, const std::filesystem::path& helper) {
    auto opened = open_transaction(helper, false, kBadRestoreTransaction);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto& [launcher_folder, root, paths, job, document] = *opened;
    // Only the signature and the identity count: an expired or superseded
    // release still allows the way back.
    auto release = verify_signed_envelope<Release>(document, release_trust_config(trust),
                                                   DocumentReader<Release>(&read_release));
    if (!release) {
        return std::unexpected(release.error());
    }
    // A validly signed release of another product, platform, channel or version does not allow
    // this restore.
    if (release->product != kProduct || release->platform != kReleasePlatform ||
        release->channel != kChannel || release->version != job.new_version) {
        return invalid(kBadRestoreRelease);
    }
    auto backup = read_backup(root, paths, job);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    auto lock = acquire_installation_lock(launcher_folder);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    if (auto checked = check_managed_path(root, job.target); !checked) {
        return checked;
    }
    // The target may be the new release, the old launcher or absent; any other file there is
    // refused rather than overwritten.
    if (auto file = root.open_file(job.target, platform::OpenMode::read)) {
        auto hash = sha256_hex(std::move(*file));
        if (!hash) {
            return std::unexpected(hash.error());
        }
        if (*hash != release->sha256 && *hash != job.old_sha256) {
            return invalid(kForeignLauncher);
        }
    } else if (!file.error().not_found()) {
        return fail(file.error());
    }
    if (auto restored = restore_backup(root, job, *backup); !restored) {
        return restored;
    }
    if (auto recorded = write_rolled_back(root, paths, job); !recorded) {
        return recorded;
    }
    lock->release();
    if (auto started = start_launcher(launcher_folder / job.target); !started) {
        return std::unexpected(started.error());
    }
    return {};
}

}  // namespace zolvantia::core
