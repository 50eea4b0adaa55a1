#include "launcher-core/updater/confirmation.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/utf8.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/installation.hpp"
#include "launcher-core/updater/process.hpp"
#include "launcher-core/updater/records.hpp"
#include "platform/executable.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

constexpr std::string_view kNoInstallFolder = "Нет папки установки";
constexpr std::string_view kNoLauncherFolder = "Нет папки лаунчера";
constexpr std::string_view kBadUpdateState = "Неверное состояние обновления";
constexpr std::string_view kNotTheRelease =
    "Запущенный лаунчер не совпадает с подписанным выпуском";

std::unexpected<CoreError> invalid(std::string_view text) {
    return std::unexpected(CoreError::invalid(std::string(text)));
}

// Reads a file below the launcher folder after checking its path; nothing
// when it does not exist.
Result<std::optional<std::string>> read_optional(const platform::Dir& root, std::string_view path) {
    if (auto checked = check_managed_path(root, path); !checked) {
        return std::unexpected(checked.error());
    }
    auto bytes = root.read_file(path);
    if (!bytes) {
        if (bytes.error().not_found()) {
            return std::nullopt;
        }
        return std::unexpected(io_error(bytes.error()));
    }
    return std::optional<std::string>(std::move(*bytes));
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
    auto result = read_optional(root, folder + "/result.json");
    if (!result) {
        return std::unexpected(result.error());
    }
    if (*result) {
        auto receipt = read_receipt(**result);
        if (receipt && receipt->id == id &&
            (receipt->status == kReceiptConfirmed || receipt->status == kReceiptRolledBack)) {
            return true;
        }
    }
    const std::string helper = fmt::format("{}/{}", folder, kHelperFileName);
    if (auto checked = check_managed_path(root, helper); !checked) {
        return std::unexpected(checked.error());
    }
    auto st = root.stat(helper);
    if (!st) {
        if (st.error().not_found()) {
            return true;
        }
        return std::unexpected(io_error(st.error()));
    }
    auto running = platform::program_is_running(st->device, st->inode);
    if (!running) {
        return std::unexpected(io_error(running.error()));
    }
    return !*running;
}

std::string os_error_text(const platform::Error& error) {
    if (error.kind() == platform::ErrorKind::system) {
        return fmt::format("{} (os error {})", CoreError::io_os(error.code()).detail(),
                           error.code());
    }
    return error.message();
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
    auto pending = read_optional(*root, kPendingJobPath);
    if (!pending) {
        return std::unexpected(pending.error());
    }
    if (!*pending) {
        return {};
    }
    auto job = read_job(**pending);
    if (!job) {
        return std::unexpected(job.error());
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
    auto document = read_optional(*root, folder_path + "/release.json");
    if (!document) {
        return std::unexpected(document.error());
    }
    if (!*document) {
        return std::unexpected(CoreError::io_os(ENOENT));
    }
    auto highest = read_highest_release(*root);
    if (!highest) {
        return std::unexpected(highest.error());
    }
    auto release =
        accept_release(trust, **document, running_version,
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
    auto bytes = read_optional(*root, kLastResultPath);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (!*bytes) {
        return std::nullopt;
    }
    auto receipt = read_receipt(**bytes);
    if (!receipt || receipt->status != kReceiptRolledBack || receipt->version != running_version) {
        return std::nullopt;
    }
    if (auto removed = root->unlink(kLastResultPath); !removed) {
        return std::unexpected(io_error(removed.error()));
    }
    return std::optional<std::string>(kRollbackNotice);
}

std::expected<void, std::string> acknowledge_launcher_update(
    const UpdaterTrust& trust, const platform::Result<std::filesystem::path>& executable,
    std::atomic<bool>& startup_acknowledged, std::string_view running_version) {
    if (!executable) {
        return std::unexpected(os_error_text(executable.error()));
    }
    if (auto confirmed = confirm_started_update(trust, *executable, running_version); !confirmed) {
        return std::unexpected(error_message(confirmed.error()));
    }
    startup_acknowledged.exchange(true, std::memory_order_seq_cst);
    return {};
}

std::expected<void, std::string> acknowledge_launcher_update(
    const UpdaterTrust& trust, std::atomic<bool>& startup_acknowledged,
    std::string_view running_version) {
    return acknowledge_launcher_update(trust, platform::executable_path(), startup_acknowledged,
                                       running_version);
}

std::expected<std::optional<std::string>, std::string> update_recovery_notice(
    const LauncherConfig& config, const platform::Result<std::filesystem::path>& executable,
    std::string_view running_version) {
    if (!config.installed()) {
        return std::nullopt;
    }
    if (!executable) {
        return std::unexpected(os_error_text(executable.error()));
    }
    const std::filesystem::path folder = executable->parent_path();
    if (folder.empty()) {
        return std::unexpected(std::string(kNoLauncherFolder));
    }
    auto notice = take_rollback_notice(folder, running_version);
    if (!notice) {
        return std::unexpected(error_message(notice.error()));
    }
    return std::move(*notice);
}

std::expected<std::optional<std::string>, std::string> update_recovery_notice(
    const LauncherConfig& config, std::string_view running_version) {
    if (!config.installed()) {
        return std::nullopt;
    }
    return update_recovery_notice(config, platform::executable_path(), running_version);
}

}  // namespace zolvantia::core
