/*
 * Reads and writes the install's state record and its update journal, and replays a journal to
 * finish an interrupted update. `read_journal` loads the journal under a size cap and hands it to
 * `apply_journal`. A failure flagged `stuck` means no retry can complete the journal, so its text,
 * or the file itself, is set aside in quarantine; any other failure is returned and the journal
 * stays for the next run. `apply_journal` runs every check before touching a file. It then brings
 * each manifest file into place from the cache through a synced staged copy, and moves each
 * removal path into quarantine. It writes the installed state atomically and deletes the journal
 * last.
 */
#include "launcher-core/install_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "install_support.hpp"
#include "json/document.hpp"
#include "json/utf8.hpp"
#include "launcher-core/file_paths.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/json_values.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/file_io.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

const char* const kStateDamaged = "Повреждено состояние установки";
const char* const kJournalDamaged = "Повреждён журнал обновления";
const char* const kBadJournal = "Неверный журнал установки";
const char* const kContradictory = "Противоречивый журнал установки";
const char* const kNeedsDownload =
    "Обновление прервано: требуется повторная загрузка проверенного файла";
const char* const kServiceData =
    "Служебные данные установки содержат недопустимый путь. Миры и личные настройки сохранены.";

// Longest removal path kept in a journal; the file system's own limits are
// far below what a player's folders can reach in practice.
constexpr std::size_t kMaxRemovalBytes = 1024;

using install_detail::JournalFailure;

// Wraps an error as a journal failure no retry can complete; `read_journal` sets such a journal
// aside.
std::unexpected<JournalFailure> stuck(CoreError error) {
    return std::unexpected(JournalFailure{std::move(error), true});
}
// Wraps an error as a failure a later retry may get past; the journal is left where it is.
std::unexpected<JournalFailure> failed(CoreError error) {
    return std::unexpected(JournalFailure{std::move(error), false});
}

}  // namespace

// Built once on first call; on read, any key outside these three is refused.
const json::Record<Installed>& json_record(json::tag<Installed>) {
    using json::field;
    static const json::Record<Installed> record(
        "Installed",
        {
            field<&Installed::sequence>("sequence"),
            field<&Installed::manifest_hash>("manifestHash"),
            field<&Installed::files>("files"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = true});
    return record;
}

// Same scheme as the `Installed` record, with the four journal fields; unknown keys are refused on
// read.
const json::Record<Journal>& json_record(json::tag<Journal>) {
    using json::field;
    static const json::Record<Journal> record(
        "Journal",
        {
            field<&Journal::transaction>("transaction"),
            field<&Journal::manifest>("manifest"),
            field<&Journal::manifest_hash>("manifestHash"),
            field<&Journal::removals>("removals"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = true});
    return record;
}

// A missing state file reads as an empty `Installed{}`. A file over `kMaxStateBytes`, or one that
// is not a regular file, is an error, not a missing state.
Result<Installed> read_installed_state(const platform::Dir& root) {
    auto text = install_detail::read_capped(root, kStatePath, kMaxStateBytes, kStateDamaged);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return Installed{};
    }
    return read_json_record<Installed>(**text);
}

std::string write_installed(const Installed& installed) {
    return json::write_document(installed);
}

std::string write_journal(const Journal& journal) {
    return json::write_document(journal);
}

Result<Journal> parse_journal(std::string_view text) {
    return read_json_record<Journal>(text);
}

// Keeps only managed-policy paths, in manifest order. The state lists only files the launcher
// owns, so files of other policies are never recorded.
std::vector<std::string> managed_file_paths(const std::vector<PackFile>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) {
        if (file.policy == FilePolicy::managed) {
            out.push_back(file.path);
        }
    }
    return out;
}

// Anything `check_service_data_path` accepts passes at once. Otherwise the path must sit under
// `mods/`, be at most 1024 bytes of valid UTF-8, and have no empty, "." or ".." component and no
// NUL. Every refusal carries the service-data error. For example, "mods/a/b.jar" passes, while
// "mods//x" and "mods/../x" fail.
Result<void> check_removal_path(std::string_view path) {
    auto service = check_service_data_path(path);
    if (service) {
        return {};
    }
    // A player's file in mods keeps whatever name it has, as long as it is a
    // plain relative UTF-8 path below mods.
    if (!path.starts_with("mods/") || path.size() > kMaxRemovalBytes ||
        !json::is_valid_utf8(path)) {
        return std::unexpected(service.error());
    }
    std::size_t start = 0;
    // The loop runs while start <= size, so a trailing slash yields a final empty component and is
    // refused. For "mods/x", the components are "mods" (start then 5) and "x" (start then 7 > 6),
    // and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find('\0') != std::string_view::npos) {
            return std::unexpected(service.error());
        }
        start = end + 1;
    }
    return {};
}

namespace {

// Keeps a journal no retry can complete in quarantine: a copy of what it read,
// or, when it could not be read, the file itself.
Result<void> set_aside_journal(const platform::Dir& root, const std::optional<std::string>& bytes,
                               const CoreError& why) {
    if (auto kept = set_aside_record(root, kJournalPath, kQuarantinePath, bytes,
                                     "no retry completes it: " + why.debug());
        !kept) {
        return std::unexpected(kept.error());
    }
    return {};
}

}  // namespace

// Returns nullopt when there is no journal, when it applied and was deleted, or when an unreadable
// journal was set aside. After a stuck apply it returns the parsed journal, once its text has been
// set aside. A retryable failure comes back as an error with the journal left on disk.
Result<std::optional<Journal>> read_journal(const platform::Dir& root,
                                            const LauncherConfig& config) {
    // Filled by `load_journal` only after a successful read, so both a parse failure and a stuck
    // apply still have the raw text to keep.
    std::string bytes;
    auto loaded = install_detail::load_journal(root, &bytes);
    if (!loaded) {
        if (!loaded.error().stuck) {
            return std::unexpected(std::move(loaded.error().error));
        }
        // Too large to be read (Invalid): nothing of it is held in memory.
        std::optional<std::string> text;
        // A parse failure does not carry the `Invalid` kind checked here, so its read text is what
        // gets set aside.
        if (loaded.error().error.kind() != CoreError::Kind::Invalid) {
            text = std::move(bytes);
        }
        if (auto kept = set_aside_journal(root, text, loaded.error().error); !kept) {
            return std::unexpected(kept.error());
        }
        return std::nullopt;
    }
    if (!*loaded) {
        return std::nullopt;
    }
    auto applied = install_detail::apply_journal(root, config, **loaded);
    if (applied) {
        return std::nullopt;
    }
    if (!applied.error().stuck) {
        return std::unexpected(std::move(applied.error().error));
    }
    // `bytes` holds the exact text that was parsed, so quarantine keeps what was applied.
    if (auto kept = set_aside_journal(root, bytes, applied.error().error); !kept) {
        return std::unexpected(kept.error());
    }
    return std::move(*loaded);
}

// Applies an already parsed journal, passing `verified` so files confirmed unchanged since
// verification are skipped. The stuck flag is dropped here and nothing is set aside.
Result<void> recover_journal(const platform::Dir& root, const LauncherConfig& config,
                             const Journal& journal, const VerifiedFiles* verified) {
    auto applied = install_detail::apply_journal(root, config, journal, verified);
    if (!applied) {
        return std::unexpected(std::move(applied.error().error));
    }
    return {};
}

namespace install_detail {

// Reads a whole record file of at most `cap` bytes; nullopt when missing.
Result<std::optional<std::string>> read_capped(const platform::Dir& root, std::string_view path,
                                               std::uint64_t cap, const char* damaged) {
    // A missing file is not an error: the caller gets nullopt and decides what absence means.
    auto exists = managed_path_exists(root, path);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (!*exists) {
        return std::optional<std::string>();
    }
    // A folder, a pipe or a device is no record, and is never opened to find
    // that out.
    auto seen = root.stat(path);
    if (!seen) {
        return std::unexpected(io_error(seen.error()));
    }
    if (seen->kind != platform::EntryKind::file) {
        return std::unexpected(CoreError::invalid(damaged));
    }
    auto file = root.open_file(path, platform::OpenMode::read);
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    // The kind and size are checked again on the open handle, since the entry can change between
    // the path `stat` and the open.
    auto st = platform::stat_fd(*file);
    if (!st) {
        return std::unexpected(io_error(st.error()));
    }
    if (st->kind != platform::EntryKind::file || st->size > cap) {
        return std::unexpected(CoreError::invalid(damaged));
    }
    // The file may have grown since it was measured.
    auto bytes = platform::read_all(*file, cap);
    // `read_all` is capped too, so growth after the size check reports `too_large` and maps to the
    // same damaged-record error.
    if (!bytes) {
        if (bytes.error().too_large()) {
            return std::unexpected(CoreError::invalid(damaged));
        }
        return std::unexpected(io_error(bytes.error()));
    }
    return std::optional<std::string>(std::move(*bytes));
}

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts only the 8-4-4-4-12 layout: hyphens at indexes 8, 13, 18 and 23, and hex digits
// everywhere else.
bool is_hyphenated(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i])) {
            return false;
        }
    }
    return true;
}

// Lowers ASCII letters only; any other byte is copied unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

// Accepts a UUID as 32 bare hex digits, 36 hyphenated characters, 38 with braces, or 45 with a
// case-insensitive "urn:uuid:" prefix. Each form is returned as 36 lowercase hyphenated
// characters, so one transaction always maps to one quarantine and staging name.
std::optional<std::string> canonical_uuid(std::string_view text) {
    std::string_view hyphenated;
    switch (text.size()) {
        case 32: {
            if (!std::all_of(text.begin(), text.end(), is_hex)) {
                return std::nullopt;
            }
            std::string out = lower(text);
            // Ascending positions are indexes in the finished string. After the insert at 8, the
            // original index 12 sits at 13, the next insert point, which yields the 8-4-4-4-12
            // groups.
            for (std::size_t at : {8u, 13u, 18u, 23u}) {
                out.insert(at, 1, '-');
            }
            return out;
        }
        case 36:
            hyphenated = text;
            break;
        case 38:
            if (text.front() != '{' || text.back() != '}') {
                return std::nullopt;
            }
            hyphenated = text.substr(1, 36);
            break;
        case 45:
            if (lower(text.substr(0, 9)) != "urn:uuid:") {
                return std::nullopt;
            }
            hyphenated = text.substr(9);
            break;
        default:
            return std::nullopt;
    }
    if (!is_hyphenated(hyphenated)) {
        return std::nullopt;
    }
    return lower(hyphenated);
}

// An `Invalid` error from `read_capped` (over the cap, or not a regular file) is stuck, while an
// I/O error may pass on retry. An unparsable journal is always stuck. `bytes` may be null when the
// caller does not need the text.
std::expected<std::optional<Journal>, JournalFailure> load_journal(const platform::Dir& root,
                                                                   std::string* bytes) {
    auto text = read_capped(root, kJournalPath, kMaxJournalBytes, kJournalDamaged);
    if (!text) {
        // Too large, a link, a folder or a pipe: no retry reads it.
        const bool unreadable = text.error().kind() == CoreError::Kind::Invalid;
        return std::unexpected(JournalFailure{text.error(), unreadable});
    }
    if (!*text) {
        return std::optional<Journal>();
    }
    if (bytes != nullptr) {
        *bytes = **text;
    }
    auto journal = parse_journal(**text);
    if (!journal) {
        return stuck(journal.error());
    }
    return std::optional<Journal>(std::move(*journal));
}

// An error marked `below_a_file` is tolerated, since `clear_parent_folders` later moves any
// non-folder at a parent prefix into quarantine.
Result<void> check_path_to_move(const platform::Dir& root, std::string_view path) {
    auto checked = check_managed_path(root, path);
    if (!checked && below_a_file(checked.error())) {
        return {};
    }
    return checked;
}

// A path blocked by a file at a parent prefix counts as not in place, so `apply_journal` goes on
// to install it.
Result<bool> file_in_place(const platform::Dir& root, const PackFile& file, std::string_view path) {
    auto answer = verify_installed_file(root, file, path);
    if (!answer && below_a_file(answer.error())) {
        return false;
    }
    return answer;
}

namespace {

// Returns the stamp of a regular file, and nullopt for a missing entry, a stat error, or any other
// kind.
std::optional<VerifiedFile> regular_entry(const platform::Dir& root, std::string_view path) {
    auto st = root.stat(path);
    if (!st || st->kind != platform::EntryKind::file) {
        return std::nullopt;
    }
    return platform::FileStamp::of(*st);
}

}  // namespace

// `seen` is cleared first, so every early or failing path leaves it empty. It is set only when the
// content matched, the entry was regular and settled beforehand, and its stamp is unchanged after
// the read.
Result<bool> file_in_place(const platform::Dir& root, const PackFile& file, std::string_view path,
                           std::optional<VerifiedFile>& seen, std::chrono::nanoseconds settled) {
    seen.reset();
    const platform::SettledRule rule(settled);
    const auto before = regular_entry(root, path);
    auto answer = file_in_place(root, file, path);
    if (answer && *answer && before && rule.settled(*before)) {
        // The same entry before and after the read: what was read is its content.
        if (regular_entry(root, path) == before) {
            seen = before;
        }
    }
    return answer;
}

// Reruns the path checks, then requires the current stamp to equal the one recorded at
// verification.
bool still_verified(const platform::Dir& root, std::string_view path, const VerifiedFile& seen) {
    if (!check_build_file_path(path) || !check_managed_path(root, path)) {
        return false;
    }
    return regular_entry(root, path) == seen;
}

Result<bool> path_exists(const platform::Dir& root, std::string_view path) {
    auto answer = managed_path_exists(root, path);
    if (!answer && below_a_file(answer.error())) {
        return false;
    }
    return answer;
}

// Walks each parent prefix: for "a/b/c.txt", "a" then "a/b". A missing prefix ends the walk, since
// nothing deeper can exist. The first non-folder found goes to quarantine under this transaction,
// and the walk stops because nothing can stand below a file.
Result<void> clear_parent_folders(const platform::Dir& root, std::string_view path,
                                  std::string_view transaction) {
    for (std::size_t end = path.find('/'); end != std::string_view::npos;
         end = path.find('/', end + 1)) {
        const std::string_view prefix = path.substr(0, end);
        auto st = root.stat(prefix);
        if (!st) {
            if (st.error().not_found()) {
                return {};
            }
            if (st.error().kind() == platform::ErrorKind::link) {
                return std::unexpected(
                    CoreError::invalid("Ссылка в управляемой папке: установка остановлена"));
            }
            return std::unexpected(io_error(st.error()));
        }
        if (st->kind != platform::EntryKind::directory) {
            // An earlier build's file stands where this build needs a folder.
            if (auto moved = quarantine_file(root, prefix, transaction); !moved) {
                return moved;
            }
            report_set_aside(prefix, fmt::format("{}/{}/{}", kQuarantinePath, transaction, prefix),
                             wrong_kind_reason(*st, platform::EntryKind::directory));
            return {};
        }
    }
    return {};
}

std::expected<void, JournalFailure> apply_journal(const platform::Dir& root,
                                                  const LauncherConfig& config,
                                                  const Journal& journal,
                                                  const VerifiedFiles* verified) {
    // Every check before any file is touched.
    if (auto valid = validate_manifest(journal.manifest, config); !valid) {
        return stuck(valid.error());
    }
    // The canonical transaction id names the quarantine folder and the staged files, so a replay
    // reuses the same names.
    const auto transaction = canonical_uuid(journal.transaction);
    if (!transaction || !valid_sha256_hex(journal.manifest_hash)) {
        return stuck(CoreError::invalid(kBadJournal));
    }
    // The folders the apply moves files through: a mount point there is found
    // now, not half-way.
    for (const std::string& folder :
         {fmt::format("{}/{}", kQuarantinePath, *transaction), std::string(".zolvantia/pending")}) {
        if (auto checked = check_managed_path(root, folder); !checked) {
            return failed(checked.error());
        }
    }
    // A removal that is also a manifest path is refused, as the removal pass would otherwise move
    // the freshly installed file into quarantine.
    if (!journal.removals.empty()) {
        std::unordered_set<std::string_view> paths;
        for (const auto& file : journal.manifest.files) {
            paths.insert(file.path);
        }
        for (const auto& removal : journal.removals) {
            if (auto checked = check_removal_path(removal); !checked) {
                return stuck(checked.error());
            }
            if (paths.contains(removal)) {
                return stuck(CoreError::invalid(kContradictory));
            }
        }
    }
    // A link or a mount point on the way to any path the apply replaces or moves
    // away is found now, not after some files are in place. It is left to a retry:
    // once it is gone, the journal completes.
    for (const auto& file : journal.manifest.files) {
        if (auto checked = check_path_to_move(root, file.path); !checked) {
            return failed(checked.error());
        }
    }
    for (const auto& removal : journal.removals) {
        if (auto checked = check_path_to_move(root, removal); !checked) {
            return failed(checked.error());
        }
    }

    const auto& files = journal.manifest.files;
    // Verified answers are indexed by manifest position; a size mismatch discards them all rather
    // than pairing wrong entries.
    if (verified != nullptr && verified->size() != files.size()) {
        verified = nullptr;  // not this manifest's answers
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        const PackFile& file = files[index];
        if (verified != nullptr && (*verified)[index] &&
            still_verified(root, file.path, *(*verified)[index])) {
            continue;
        }
        // A seed file that already exists is kept whatever its content; it is written only when
        // missing.
        if (file.policy == FilePolicy::seed) {
            auto exists = path_exists(root, file.path);
            if (!exists) {
                return failed(exists.error());
            }
            if (*exists) {
                continue;
            }
        }
        auto in_place = file_in_place(root, file, file.path);
        if (!in_place) {
            return failed(in_place.error());
        }
        if (*in_place) {
            continue;
        }
        // The cache is keyed by the file's SHA-256. A missing or mismatching cache copy is stuck,
        // since the apply never downloads.
        const std::string cached = ".zolvantia/cache/" + file.sha256;
        auto cache_ok = verify_installed_file(root, file, cached);
        if (!cache_ok) {
            return failed(cache_ok.error());
        }
        if (!*cache_ok) {
            return stuck(CoreError::invalid(kNeedsDownload));
        }

        if (auto checked = check_build_file_path(file.path); !checked) {
            return failed(checked.error());
        }
        if (auto cleared = clear_parent_folders(root, file.path, *transaction); !cleared) {
            return failed(cleared.error());
        }
        // Rechecked before and after `create_dirs`, because clearing parents and creating folders
        // changes what lies on the path.
        if (auto checked = check_managed_path(root, file.path); !checked) {
            return failed(checked.error());
        }
        const std::size_t slash = file.path.rfind('/');
        if (slash != std::string::npos) {
            if (auto made = root.create_dirs(std::string_view(file.path).substr(0, slash)); !made) {
                return failed(io_error(made.error()));
            }
        }
        if (auto checked = check_managed_path(root, file.path); !checked) {
            return failed(checked.error());
        }

        // Named by transaction and content hash; a leftover from an interrupted run is unlinked
        // before the fresh copy.
        const std::string staged = ".zolvantia/pending/" + *transaction + "-" + file.sha256;
        // A folder, pipe or device there could never be replaced by the copy.
        if (auto cleared =
                clear_wrong_kind(root, staged, platform::EntryKind::file, kQuarantinePath);
            !cleared) {
            return failed(cleared.error());
        }
        if (auto checked = check_managed_path(root, staged); !checked) {
            return failed(checked.error());
        }
        if (auto made = root.create_dirs(".zolvantia/pending"); !made) {
            return failed(io_error(made.error()));
        }
        if (auto checked = check_managed_path(root, staged); !checked) {
            return failed(checked.error());
        }
        auto staged_exists = managed_path_exists(root, staged);
        if (!staged_exists) {
            return failed(staged_exists.error());
        }
        if (*staged_exists) {
            if (auto removed = root.unlink(staged); !removed) {
                return failed(io_error(removed.error()));
            }
        }
        if (auto copied = root.copy_file(cached, staged); !copied) {
            return failed(io_error(copied.error()));
        }
        {
            // The staged copy is synced and its handle closed before the rename, so the rename
            // publishes content already on disk.
            auto opened =
                root.open_file(staged, platform::OpenMode::read | platform::OpenMode::write);
            if (!opened) {
                return failed(io_error(opened.error()));
            }
            if (auto synced = platform::sync_fd(*opened); !synced) {
                return failed(io_error(synced.error()));
            }
        }
        // A folder standing at the file's path goes to quarantine whole.
        if (auto moved = quarantine_file(root, file.path, *transaction); !moved) {
            return failed(moved.error());
        }
        if (auto renamed = root.rename(staged, file.path); !renamed) {
            return failed(io_error(renamed.error()));
        }
    }

    // Runs after every manifest file is in place. Each removal is checked again, and a path
    // blocked by a file at a parent prefix is skipped.
    for (const auto& removal : journal.removals) {
        if (auto checked = check_removal_path(removal); !checked) {
            return failed(checked.error());
        }
        if (auto checked = check_managed_path(root, removal); !checked) {
            if (below_a_file(checked.error())) {
                continue;
            }
            return failed(checked.error());
        }
        // Gone already, or a folder of this build now stands there (its file
        // went to quarantine with the folder that held it, or a new file
        // needed the place): nothing left to move.
        auto st = root.stat(removal);
        if (!st) {
            // ENOTDIR means a parent component is not a folder, so nothing can stand at the
            // removal path.
            if (st.error().not_found() || st.error().code() == ENOTDIR) {
                continue;
            }
            return failed(io_error(st.error()));
        }
        if (st->kind == platform::EntryKind::directory) {
            continue;
        }
        if (auto moved = quarantine_file(root, removal, *transaction); !moved) {
            return failed(moved.error());
        }
    }

    // The new state lists only managed paths. It is written atomically before the journal is
    // unlinked, so a crash in between leaves the journal to replay, and the replay skips files
    // already in place.
    Installed installed{journal.manifest.sequence, journal.manifest_hash,
                        managed_file_paths(journal.manifest.files)};
    std::string bytes;
    try {
        bytes = write_installed(installed);
    } catch (const std::exception& error) {
        // A serialisation exception becomes a retryable JSON error instead of escaping the apply.
        return failed(CoreError::json(error.what()));
    }
    if (auto written = atomic_write(root, kStatePath, bytes); !written) {
        return failed(written.error());
    }
    if (auto removed = root.unlink(kJournalPath); !removed) {
        return failed(io_error(removed.error()));
    }
    return {};
}

}  // namespace install_detail
}  // namespace zolvantia::core
