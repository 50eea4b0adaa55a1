#include "launcher-core/updater/confirmation.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/utf8.hpp"
#include "launcher-core/envelope.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/installation.hpp"
#include "launcher-core/updater/process.hpp"
#include "launcher-core/updater/records.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

constexpr std::string_view kNoInstallFolder = "Нет папки установки";
constexpr std::string_view kBadUpdateState = "Неверное состояние обновления";
constexpr std::string_view kNotTheRelease =
    "Запущенный лаунчер не совпадает с подписанным выпуском";

// A record file below the launcher folder: its bytes, or none when it does not
// exist or is longer than its record may be.
struct RecordFile {
    std::optional<std::string> bytes;
    bool too_long = false;
};

// Reads a file below the launcher folder after checking its path, never more
// than `max_bytes` of it. A folder, pipe or device in its place is set aside
// first, unopened, and the record counts as missing.
Result<RecordFile> read_optional(const platform::Dir& root, std::string_view path,
                                 std::size_t max_bytes) {
    if (auto cleared = clear_wrong_kind(root, path, platform::EntryKind::file, kUpdatesQuarantine);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto bytes = root.read_file(path, max_bytes);
    if (!bytes) {
        if (bytes.error().not_found()) {
            return RecordFile{};
        }
        if (bytes.error().too_large()) {
            return RecordFile{.bytes = std::nullopt, .too_long = true};
        }
        return std::unexpected(io_error(bytes.error()));
    }
    return RecordFile{.bytes = std::move(*bytes), .too_long = false};
}

Result<void> remove_file(const platform::Dir& root, std::string_view path) {
    if (auto checked = check_managed_path(root, path); !checked) {
        return checked;
    }
    if (auto removed = root.unlink(path); !removed && !removed.error().not_found()) {
        return std::unexpected(io_error(removed.error()));
    }
    return {};
}

// A pending transaction nobody will finish: the helper already wrote its
// final receipt, or no process runs the transaction's helper.exe any more, so
// no ready receipt would ever be read. Left in place, such a record would
// refuse every later start once its release expires or is superseded.
Result<bool> pending_is_stale(const platform::Dir& root, const std::string& id) {
    const std::string folder = fmt::format("{}/{}", kUpdatesFolder, id);
    auto result = read_optional(root, folder + "/result.json", kMaxRecordBytes);
    if (!result) {
        return std::unexpected(result.error());
    }
    // A result too long to be a receipt is no receipt, as one that does not read.
    if (result->bytes) {
        auto receipt = read_receipt(*result->bytes);
        if (receipt && receipt->id == id &&
            (receipt->status == kReceiptConfirmed || receipt->status == kReceiptRolledBack)) {
            return true;
        }
    }
    auto running = transaction_helper_running(root, id);
    if (!running) {
        return std::unexpected(running.error());
    }
    return !*running;
}

// A pending record that does not read as a job names no transaction that
// anyone could confirm, and no helper can read it either; kept in place it
// would close the start-up gate for good. It is kept aside for a person to
// look at, removed, and the diagnostic stream says where it went.
Result<void> set_aside_pending(const platform::Dir& root, const std::optional<std::string>& bytes,
                               std::string_view reason) {
    auto kept = set_aside_record(root, kPendingJobPath, kUpdatesQuarantine, bytes, reason);
    if (!kept) {
        return std::unexpected(kept.error());
    }
    if (bytes) {
        return remove_file(root, kPendingJobPath);
    }
    return {};
}

}  // namespace

Result<void> confirm_started_update(const UpdaterTrust& trust,
                                    const std::filesystem::path& executable,
                                    std::string_view running_version, Clock clock) {
    const std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) {
        return invalid(kNoInstallFolder);
    }
    auto root = open_instance_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto pending = read_optional(*root, kPendingJobPath, kMaxRecordBytes);
    if (!pending) {
        return std::unexpected(pending.error());
    }
    if (pending->too_long) {
        return set_aside_pending(*root, std::nullopt, "longer than a job can be");
    }
    if (!pending->bytes) {
        return {};
    }
    auto job = read_job(*pending->bytes);
    if (!job) {
        return set_aside_pending(*root, pending->bytes, job.error().detail());
    }
    if (!is_uuid_text(job->id)) {
        return invalid(kBadUpdateState);
    }
    // Another launcher's update: the helper gave up before the swap, or the
    // record names another file.
    const std::string name = executable.filename().string();
    if (job->new_version != running_version || name.empty() || name != job->target ||
        !json::is_valid_utf8(name)) {
        return {};
    }
    auto stale = pending_is_stale(*root, job->id);
    if (!stale) {
        return std::unexpected(stale.error());
    }
    if (*stale) {
        return remove_file(*root, kPendingJobPath);
    }

    const std::string folder_path = fmt::format("{}/{}", kUpdatesFolder, job->id);
    auto document = read_optional(*root, folder_path + "/release.json", kMaxSignedDocument);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (document->too_long) {
        return invalid(kSignedDocumentTooLargeText);
    }
    if (!document->bytes) {
        return std::unexpected(CoreError::io_os(ENOENT));
    }
    auto highest = read_highest_release(*root);
    if (!highest) {
        return std::unexpected(highest.error());
    }
    auto release =
        accept_release(trust, *document->bytes, running_version,
                       *highest ? std::optional<std::string_view>(**highest) : std::nullopt, clock);
    if (!release) {
        return std::unexpected(release.error());
    }
    if (auto checked = check_managed_path(*root, job->target); !checked) {
        return std::unexpected(checked.error());
    }
    auto file = root->open_file(job->target, platform::OpenMode::read);
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    auto hash = sha256_hex(std::move(*file));
    if (!hash) {
        return std::unexpected(hash.error());
    }
    if (*hash != release->sha256) {
        return invalid(kNotTheRelease);
    }
    const std::string receipt = write_receipt(
        Receipt{.id = job->id, .version = std::string(running_version), .status = "ready"});
    return atomic_write(*root, folder_path + "/ready.json", receipt);
}

Result<std::optional<std::string>> take_rollback_notice(
    const std::filesystem::path& launcher_folder, std::string_view running_version) {
    auto root = open_instance_root(launcher_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto bytes = read_optional(*root, kLastResultPath, kMaxRecordBytes);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // A file too long to be a receipt is left, as one that does not read.
    if (!bytes->bytes) {
        return std::nullopt;
    }
    auto receipt = read_receipt(*bytes->bytes);
    if (!receipt || receipt->status != kReceiptRolledBack || receipt->version != running_version) {
        return std::nullopt;
    }
    if (auto removed = root->unlink(kLastResultPath); !removed) {
        return std::unexpected(io_error(removed.error()));
    }
    return std::optional<std::string>(kRollbackNotice);
}

}  // namespace zolvantia::core
