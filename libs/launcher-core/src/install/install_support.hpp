#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/error.hpp"
#include "launcher-core/install_state.hpp"

namespace zolvantia::core::install_detail {

// The lowercase hyphenated form of a UUID given in any of its four texts
// (32 digits, hyphenated, in braces, "urn:uuid:" form), or nullopt. Paths are
// always built from this form, so a brace or colon never names a folder.
std::optional<std::string> canonical_uuid(std::string_view text);

// How a journal failed to apply. `stuck` marks the failures no retry can mend
// (the journal itself is bad, its build no longer passes the rules, a verified
// copy is gone): the next transaction sets such a journal aside instead of
// stopping on it for ever. Everything else (disk, links) is left to a retry.
struct JournalFailure {
    CoreError error;
    bool stuck = false;
};

// recover_journal, telling the failures no retry can mend from the others.
std::expected<void, JournalFailure> apply_journal(const platform::Dir& root,
                                                  const LauncherConfig& config,
                                                  const Journal& journal,
                                                  const VerifiedFiles* verified = nullptr);

// Reads a whole record file of at most `cap` bytes; nullopt when it does not
// exist. Invalid `damaged` when it is longer, a link, or no regular file at all
// (a folder, a pipe, a device).
Result<std::optional<std::string>> read_capped(const platform::Dir& root, std::string_view path,
                                               std::uint64_t cap, const char* damaged);

// Reads the journal file: nullopt when there is none; a stuck failure when it
// is too large, no regular file or does not read. `bytes`, when given,
// receives the file's text.
std::expected<std::optional<Journal>, JournalFailure> load_journal(const platform::Dir& root,
                                                                   std::string* bytes = nullptr);

// A check that met a file where the path needs a folder: an earlier build's
// file stands there, so the path itself does not exist.
inline bool below_a_file(const CoreError& error) {
    return error.kind() == CoreError::Kind::Io && error.os_code() == ENOTDIR;
}

// check_managed_path for a path that an apply replaces or moves away, with a
// path below a file read as missing (the apply moves that file instead).
Result<void> check_path_to_move(const platform::Dir& root, std::string_view path);

// verify_installed_file and managed_path_exists, with a path below a file
// read as missing.
Result<bool> file_in_place(const platform::Dir& root, const PackFile& file, std::string_view path);
// The same, and when the file is in place and its entry was the same before
// and after the read, how that entry looked; none unless platform::SettledRule
// with `settled` holds for it.
Result<bool> file_in_place(const platform::Dir& root, const PackFile& file, std::string_view path,
                           std::optional<VerifiedFile>& seen, std::chrono::nanoseconds settled);
// Whether the regular file at `path` still has the entry `seen` describes;
// false on any doubt (the full check then decides).
bool still_verified(const platform::Dir& root, std::string_view path, const VerifiedFile& seen);
Result<bool> path_exists(const platform::Dir& root, std::string_view path);

// Moves whatever stands at a proper prefix of `path` and is not a folder into
// quarantine, so that the path's folders can be made.
Result<void> clear_parent_folders(const platform::Dir& root, std::string_view path,
                                  std::string_view transaction);

}  // namespace zolvantia::core::install_detail
