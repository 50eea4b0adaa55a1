#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/manifest.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::core {

// ".zolvantia/state.json": the build the last completed transaction put in place.
struct Installed {
    std::uint64_t sequence = 0;      // 0 when never installed
    std::string manifest_hash;       // empty when never installed
    std::vector<std::string> files;  // the managed paths, in manifest order

    bool operator==(const Installed&) const = default;
};

// ".zolvantia/journal.json": a transaction whose files are all verified in the
// cache and which is being applied.
struct Journal {
    std::string transaction;  // version-4 UUID
    Manifest manifest;
    std::string manifest_hash;
    std::vector<std::string> removals;  // paths to move into quarantine

    bool operator==(const Journal&) const = default;
};

// Both records read as an object with exactly their keys (any order) or as an
// array of their values in declared order; they are written as compact objects.
const json::Record<Installed>& json_record(json::tag<Installed>);
const json::Record<Journal>& json_record(json::tag<Journal>);

inline constexpr std::string_view kStatePath = ".zolvantia/state.json";
inline constexpr std::string_view kJournalPath = ".zolvantia/journal.json";
// Where what a transaction displaces or cannot use is kept for a person to look at.
inline constexpr std::string_view kQuarantinePath = ".zolvantia/quarantine";
inline constexpr std::uint64_t kMaxStateBytes = 2'097'152;
inline constexpr std::uint64_t kMaxJournalBytes = 8'388'608;

// The installed state; a missing file is sequence 0, an empty hash and no files.
Result<Installed> read_installed_state(const platform::Dir& root);
std::string write_installed(const Installed& installed);
std::string write_journal(const Journal& journal);
// The journal file as it stands, without applying it.
Result<Journal> parse_journal(std::string_view text);

// The paths of the managed files, in order.
std::vector<std::string> managed_file_paths(const std::vector<PackFile>& files);

// Completes a journal left by an interrupted transaction, if there is one.
// A journal that no retry can complete (it does not read, its build no longer
// passes the rules, a verified copy is gone) would stop every later install of
// the instance: it is copied into quarantine instead (moved there whole when
// it cannot be read) and, when it still reads, handed back, so that the
// transaction replacing it counts its build as seen and its files as its own.
// It stays in place until the new journal replaces it. Any other failure (the
// disk, a link) is returned and leaves the journal for the next attempt.
Result<std::optional<Journal>> read_journal(const platform::Dir& root,
                                            const LauncherConfig& config);

// How a file's entry looked when its contents were found right. An entry that
// still looks the same (same file, size and change times) has not been written
// since, so the transaction that checked it need not read it again.
using VerifiedFile = platform::FileStamp;
// By the index of the manifest's file; empty where no check vouches for it.
using VerifiedFiles = std::vector<std::optional<VerifiedFile>>;

// Applies a journal: puts every manifest file in place from the cache, moves
// what it displaces and the removals into quarantine, writes the installed
// state and removes the journal file. Safe to run again after an interruption
// at any step; any failure leaves the journal. `verified`, when given, holds
// what this same transaction has just found in place (indexed like the
// journal's manifest files): such a file is only looked at, not hashed again,
// while its entry is unchanged. A journal found on disk is always checked in
// full.
Result<void> recover_journal(const platform::Dir& root, const LauncherConfig& config,
                             const Journal& journal, const VerifiedFiles* verified = nullptr);

// The path rule of a journal's removal: a service data path, or a player's file
// below "mods" whose name the build rule refuses (spaces, other scripts) but
// that is still a plain UTF-8 name.
Result<void> check_removal_path(std::string_view path);

}  // namespace zolvantia::core
