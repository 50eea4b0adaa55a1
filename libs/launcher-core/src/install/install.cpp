#include "launcher-core/install.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../digest_md.hpp"
#include "install_support.hpp"
#include "launcher-core/check_threads.hpp"
#include "launcher-core/file_paths.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/trust.hpp"
#include "platform/clock.hpp"
#include "platform/file_io.hpp"
#include "platform/uuid.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kExpired = "Манифест устарел или не поддерживается. Проверь время на компьютере";
const char* const kBadHash = "Неверный хэш манифеста";
const char* const kRollback = "Сервер предложил устаревшую или изменённую версию сборки";
const char* const kWrongSize = "Сервер вернул неверный размер файла";
const char* const kTooBig = "Получен слишком большой файл";
const char* const kCorrupt = "Файл повреждён или подменён. Попробуй загрузить снова";
const char* const kCheckAborted = "Проверка файла прервана";

void send(EventSender& events, std::string phase, std::string message, std::uint64_t completed,
          std::uint64_t total) {
    emit_installation_progress(
        events, ProgressPayload{std::move(phase), std::move(message), completed, total});
}

// The newer-or-equal rule: a higher sequence, or the same sequence of the very
// same document (an empty stored hash accepts any document of that sequence).
bool accepted_over(std::uint64_t sequence, std::string_view hash, std::uint64_t stored_sequence,
                   std::string_view stored_hash) {
    return sequence > stored_sequence ||
           (sequence == stored_sequence && (stored_hash.empty() || stored_hash == hash));
}

// Checks the instance's files on the Play's threads, ahead of the transaction,
// which takes the answers in manifest order.
class VerifyAhead {
  public:
    VerifyAhead(const platform::Dir& root, const std::vector<PackFile>& files,
                CheckThreads& threads, std::chrono::nanoseconds settled)
        : shared_(std::make_shared<Shared>(root, files, settled)) {
        const std::size_t jobs = std::min<std::size_t>(threads.size(), files.size());
        for (std::size_t i = 0; i < jobs; ++i) {
            threads.first([shared = shared_] { shared->work(); });
        }
    }
    VerifyAhead(const VerifyAhead&) = delete;
    VerifyAhead& operator=(const VerifyAhead&) = delete;
    // No check runs past this point: the files and the folder are the caller's.
    ~VerifyAhead() {
        std::unique_lock lock(shared_->mutex);
        shared_->stop = true;
        shared_->ready.wait(lock, [&] { return shared_->active == 0; });
    }

    // Whether file `index` is in place at its path.
    Result<bool> get(std::size_t index) {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return shared_->results[index].has_value(); });
        return *shared_->results[index];
    }

    // How the files found in place looked while they were read; complete once
    // every answer has been taken.
    VerifiedFiles take_seen() {
        std::lock_guard lock(shared_->mutex);
        return std::move(shared_->seen);
    }

  private:
    // Outlives the transaction in the jobs not yet begun, which then do nothing.
    struct Shared {
        Shared(const platform::Dir& root, const std::vector<PackFile>& files,
               std::chrono::nanoseconds settled)
            : root(root),
              files(files),
              settled(settled),
              results(files.size()),
              seen(files.size()) {}

        void work() {
            {
                std::lock_guard lock(mutex);
                if (stop) {
                    return;
                }
                ++active;
            }
            for (;;) {
                const std::size_t index = next.fetch_add(1);
                if (index >= files.size()) {
                    break;
                }
                {
                    std::lock_guard lock(mutex);
                    if (stop) {
                        break;
                    }
                }
                Result<bool> answer = std::unexpected(CoreError::invalid(kCheckAborted));
                std::optional<VerifiedFile> found;
                try {
                    const PackFile& file = files[index];
                    answer = install_detail::file_in_place(root, file, file.path, found, settled);
                } catch (...) {
                    // The check ended without an answer.
                    found.reset();
                }
                {
                    std::lock_guard lock(mutex);
                    results[index] = std::move(answer);
                    seen[index] = found;
                }
                ready.notify_all();
            }
            {
                std::lock_guard lock(mutex);
                --active;
            }
            ready.notify_all();
        }

        const platform::Dir& root;
        const std::vector<PackFile>& files;
        const std::chrono::nanoseconds settled;
        std::vector<std::optional<Result<bool>>> results;
        VerifiedFiles seen;
        std::mutex mutex;
        std::condition_variable ready;
        std::atomic<std::size_t> next{0};
        bool stop = false;
        std::size_t active = 0;
    };

    std::shared_ptr<Shared> shared_;
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Downloads one build file into ".zolvantia/cache/<sha256>" through a
// ".zolvantia/pending/<uuid>.part" file that only a verified body leaves.
class Download {
  public:
    Download(const platform::Dir& root, const HttpClient& client, const InstallOptions& options,
             EventSender& events, const PackFile& file)
        : root_(root), client_(client), options_(options), events_(events), file_(file) {}

    Result<void> run(const LauncherConfig& config) {
        if (auto trusted = check_trusted_source(config, file_.url); !trusted) {
            return trusted;
        }
        auto outcome = transfer();
        if (!outcome && part_open_) {
            part_.reset();
            if (auto removed = root_.unlink(part_path_); !removed && !removed.error().not_found()) {
                return std::unexpected(io_error(removed.error()));
            }
        }
        return outcome;
    }

  private:
    Result<void> transfer() {
        std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
        if (!digest || EVP_DigestInit_ex(digest.get(), sha256_md(), nullptr) != 1) {
            return std::unexpected(CoreError::io_text("SHA-256 is not available"));
        }
        HttpRequest request;
        request.url = file_.url.href();
        // No limit on the whole body: a large file on a slow link may take hours,
        // and the low-speed limit ends a link that has stalled.
        request.timeout = std::chrono::milliseconds(0);
        request.low_speed = options_.low_speed;

        std::optional<CoreError> stop;
        bool wrong_size = false;
        bool too_big = false;
        std::uint64_t received = 0;
        Clock::time_point last_event;

        auto on_head = [&](const ResponseHead& head) {
            if (head.status != 200 || (head.content_length && *head.content_length != file_.size)) {
                wrong_size = true;
                return false;
            }
            if (auto opened = open_part(); !opened) {
                stop = opened.error();
                return false;
            }
            last_event = Clock::now();
            return true;
        };
        auto on_body = [&](std::string_view piece) {
            if (piece.size() > file_.size - received) {
                too_big = true;
                return false;
            }
            received += piece.size();
            if (auto written = platform::write_all(part_, piece); !written) {
                stop = io_error(written.error());
                return false;
            }
            EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
            if (Clock::now() - last_event >= options_.progress_interval) {
                send(events_, "download", fmt::format("Скачиваем {}", file_.path), received,
                     file_.size);
                last_event = Clock::now();
            }
            return true;
        };

        auto performed = client_.perform_with_head(request, on_head, on_body);
        if (wrong_size) {
            return invalid(kWrongSize);
        }
        if (stop) {
            return std::unexpected(*stop);
        }
        if (too_big) {
            return invalid(kTooBig);
        }
        if (!performed) {
            return std::unexpected(CoreError::network(performed.error().detail));
        }
        if (!part_open_) {
            // A head without a status line the client could read.
            return invalid(kWrongSize);
        }
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(digest.get(), bytes, &length);
        if (received != file_.size || hex(bytes, length) != file_.sha256) {
            return invalid(kCorrupt);
        }
        if (auto synced = platform::sync_fd(part_); !synced) {
            return std::unexpected(io_error(synced.error()));
        }
        part_.reset();

        const std::string cached = ".zolvantia/cache/" + file_.sha256;
        if (auto checked = check_managed_path(root_, cached); !checked) {
            return checked;
        }
        if (auto made = root_.create_dirs(".zolvantia/cache"); !made) {
            return std::unexpected(io_error(made.error()));
        }
        if (auto checked = check_managed_path(root_, cached); !checked) {
            return checked;
        }
        if (auto renamed = root_.rename(part_path_, cached); !renamed) {
            return std::unexpected(io_error(renamed.error()));
        }
        part_open_ = false;
        return {};
    }

    Result<void> open_part() {
        auto uuid = platform::uuid_v4();
        if (!uuid) {
            return std::unexpected(io_error(uuid.error()));
        }
        part_path_ = ".zolvantia/pending/" + *uuid + ".part";
        if (auto checked = check_managed_path(root_, part_path_); !checked) {
            return checked;
        }
        if (auto made = root_.create_dirs(".zolvantia/pending"); !made) {
            return std::unexpected(io_error(made.error()));
        }
        if (auto checked = check_managed_path(root_, part_path_); !checked) {
            return checked;
        }
        auto opened =
            root_.open_file(part_path_, platform::OpenMode::write | platform::OpenMode::create_new);
        if (!opened) {
            return std::unexpected(io_error(opened.error()));
        }
        part_ = std::move(*opened);
        part_open_ = true;
        return {};
    }

    const platform::Dir& root_;
    const HttpClient& client_;
    const InstallOptions& options_;
    EventSender& events_;
    const PackFile& file_;
    std::string part_path_;
    platform::UniqueFd part_;
    bool part_open_ = false;  // the .part file exists
};

// The entries of the instance that the launcher alone keeps, and the build's
// "mods": whatever stands there of another kind (a file where a folder
// belongs, a folder where a file does, a pipe, a device) could never be read
// or replaced, and would stop every later prepare. It is set aside whole, and
// the prepare goes on as if it had not been there. A mount point at any of
// them is refused here, before any file is touched.
Result<void> settle_own_entries(const platform::Dir& root) {
    using platform::EntryKind;
    const std::pair<std::string_view, EntryKind> entries[] = {
        {kQuarantinePath, EntryKind::directory},
        {".zolvantia/cache", EntryKind::directory},
        {".zolvantia/pending", EntryKind::directory},
        {kStatePath, EntryKind::file},
        {kJournalPath, EntryKind::file},
        {"mods", EntryKind::directory},
    };
    for (const auto& [path, kind] : entries) {
        if (auto cleared = clear_wrong_kind(root, path, kind, kQuarantinePath); !cleared) {
            return cleared;
        }
        if (auto checked = check_managed_path(root, path); !checked) {
            return checked;
        }
    }
    return {};
}

// Downloads and staged copies of earlier runs: with no journal pending and
// the instance locked, nothing in ".zolvantia/pending" is in use, and nothing
// is ever taken up again from there (each download starts afresh under a new
// name, each staged copy is made anew). Left, a download cut off by a killed
// launcher would hold its disk space for good.
void clear_pending(const platform::Dir& root) {
    if (!check_managed_path(root, ".zolvantia/pending")) {
        return;
    }
    auto entries = root.list(".zolvantia/pending");
    if (!entries) {
        return;
    }
    for (const auto& entry : *entries) {
        if (entry.kind == platform::EntryKind::file) {
            (void)root.unlink(".zolvantia/pending/" + entry.name);
        }
    }
}

}  // namespace

Result<InstallReport> apply_server_build(std::string_view manifest_hash, const platform::Dir& root,
                                         const LauncherConfig& config, const Manifest& manifest,
                                         EventSender& events, const InstallOptions& options,
                                         CheckThreads* threads) {
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    const std::uint64_t now =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, platform::unix_now()));
    if (manifest.schema != 1 || manifest.expires_at <= now) {
        return invalid(kExpired);
    }
    if (auto valid = validate_manifest(manifest, config); !valid) {
        return std::unexpected(valid.error());
    }
    if (!valid_sha256_hex(manifest_hash)) {
        return invalid(kBadHash);
    }

    if (auto own = settle_own_entries(root); !own) {
        return std::unexpected(own.error());
    }
    auto earlier = read_journal(root, config);
    if (!earlier) {
        return std::unexpected(earlier.error());
    }
    clear_pending(root);

    // The files are in their final state for this transaction once an earlier journal
    // is applied: their checks start now, on the Play's threads, while the rest of the
    // preparation runs; the answers are taken in manifest order below. Any return
    // before then stops the checks and waits for those under way.
    const auto settled = options.settled_ns();
    std::optional<CheckThreads> own;
    if (threads == nullptr) {
        threads = &own.emplace(options.hash_threads);
    }
    std::optional<VerifyAhead> ahead;
    ahead.emplace(root, manifest.files, *threads, settled);

    auto installed = read_installed_state(root);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    if (!accepted_over(manifest.sequence, manifest_hash, installed->sequence,
                       installed->manifest_hash)) {
        return invalid(kRollback);
    }
    const Journal* abandoned = *earlier ? &**earlier : nullptr;
    // A build that was being applied counts as seen, even though it never completed.
    if (abandoned != nullptr &&
        !accepted_over(manifest.sequence, manifest_hash, abandoned->manifest.sequence,
                       abandoned->manifest_hash)) {
        return invalid(kRollback);
    }

    std::unordered_set<std::string_view> paths;
    for (const auto& file : manifest.files) {
        paths.insert(file.path);
    }
    std::vector<std::string> removals;
    std::unordered_set<std::string> listed;
    auto add_removal = [&](const std::string& path) {
        if (!paths.contains(path) && listed.insert(path).second) {
            removals.push_back(path);
        }
    };
    for (const auto& path : installed->files) {
        if (auto checked = check_service_data_path(path); !checked) {
            return std::unexpected(checked.error());
        }
        add_removal(path);
    }
    if (abandoned != nullptr) {
        // Files the unfinished build may have put in place, and what it meant to remove.
        for (const auto& path : managed_file_paths(abandoned->manifest.files)) {
            if (check_service_data_path(path)) {
                add_removal(path);
            }
        }
        for (const auto& path : abandoned->removals) {
            if (check_removal_path(path)) {
                add_removal(path);
            }
        }
    }
    auto mods = mods_folder_exists(root);
    if (!mods) {
        return std::unexpected(mods.error());
    }
    if (*mods) {
        auto found = list_managed_folder(root, "mods");
        if (!found) {
            return std::unexpected(found.error());
        }
        for (const auto& path : *found) {
            add_removal(path);
        }
    }
    // A link or a mount point on the way to a file this build removes is refused
    // before anything is downloaded or the journal is written: met while the journal
    // is applied, it would stop the build half in place. (The build's own files meet
    // the same rule in their checks, also before the journal.)
    for (const auto& path : removals) {
        if (auto checked = install_detail::check_path_to_move(root, path); !checked) {
            return std::unexpected(checked.error());
        }
    }

    auto client = new_http_client(options.http);
    if (!client) {
        return std::unexpected(client.error());
    }

    const std::uint64_t total = manifest.files.size();
    std::uint64_t repaired = 0;
    VerifiedFiles verified;
    {
        for (std::size_t i = 0; i < manifest.files.size(); ++i) {
            const PackFile& file = manifest.files[i];
            send(events, "verify", fmt::format("Проверяем {}", file.path), i, total);
            auto in_place = ahead->get(i);
            if (!in_place) {
                return std::unexpected(in_place.error());
            }
            if (*in_place) {
                continue;
            }
            if (file.policy == FilePolicy::seed) {
                auto exists = install_detail::path_exists(root, file.path);
                if (!exists) {
                    return std::unexpected(exists.error());
                }
                if (*exists) {
                    continue;
                }
            }
            const std::string cache_path = ".zolvantia/cache/" + file.sha256;
            // A folder, pipe or device there would refuse the verified copy.
            if (auto cleared =
                    clear_wrong_kind(root, cache_path, platform::EntryKind::file, kQuarantinePath);
                !cleared) {
                return std::unexpected(cleared.error());
            }
            auto cached = verify_installed_file(root, file, cache_path);
            if (!cached) {
                return std::unexpected(cached.error());
            }
            if (!*cached) {
                Download download(root, *client, options, events, file);
                if (auto done = download.run(config); !done) {
                    return std::unexpected(done.error());
                }
            }
            ++repaired;
        }
        verified = ahead->take_seen();
        ahead.reset();
    }

    auto transaction = platform::uuid_v4();
    if (!transaction) {
        return std::unexpected(io_error(transaction.error()));
    }
    Journal journal{*transaction, manifest, std::string(manifest_hash), std::move(removals)};
    std::string bytes;
    try {
        bytes = write_journal(journal);
    } catch (const std::exception& error) {
        return std::unexpected(CoreError::json(error.what()));
    }
    if (auto written = atomic_write(root, kJournalPath, bytes); !written) {
        return std::unexpected(written.error());
    }
    send(events, "apply", "Применяем проверенное обновление", 0, total);
    // The files just found in place are not read a second time.
    if (auto applied = recover_journal(root, config, journal, &verified); !applied) {
        return std::unexpected(applied.error());
    }
    send(events, "ready", "Сборка проверена и готова", total, total);
    return InstallReport{manifest.release_id, repaired, journal.removals.size(), total};
}

}  // namespace zolvantia::core
