#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/error.hpp"
#include "platform/dir.hpp"

namespace zolvantia::core {

struct PackFile;

// Every file the launcher writes or replaces below an instance folder or the
// data folder is reached through these: below an open handle of the folder,
// one component at a time, never through a symbolic link and never outside it.

// The launcher's own records in its folders are read with platform::Dir::read_file
// under a limit, never whole before it. A record without a limit of its own is read
// up to this size, that of the largest one (a signed document, an install state).
inline constexpr std::size_t kMaxRecordBytes = 2'097'152;

// Opens (creating when missing) a root folder given by an absolute path. The
// folder and every folder above it must not be a symbolic link.
Result<platform::Dir> open_instance_root(const std::filesystem::path& folder);

// Looks at every prefix of `path` below `root` without following links: a
// root, a leading "." or a ".." is refused, an existing link is refused, a
// missing component is fine (the rest does not exist yet).
Result<void> check_managed_path(const platform::Dir& root, std::string_view path);

// Whether a build file path exists below `root` (a final link's target counts).
Result<bool> managed_path_exists(const platform::Dir& root, std::string_view path);

// What a file written by atomic_write may be: data, or a program that runs.
enum class FileKind { data, program };

// Replaces the file at `path` below `root` with `bytes` in one rename: a
// temporary file named "<stem>.<uuid>.tmp" in the same folder is written,
// flushed, renamed over the target and the folder flushed. Missing folders on
// the way are created. The target keeps its old content on every failure; a
// temporary file left by a failure stays until the next write of the same
// target, which first removes the ones of its name that no writer holds.
Result<void> atomic_write(const platform::Dir& root, std::string_view path, std::string_view bytes,
                          FileKind kind = FileKind::data);

// Moves a file the install displaces to ".zolvantia/quarantine/<transaction>/<path>".
// A missing file is nothing to do; when an earlier attempt of the same
// transaction already quarantined a copy, that copy is kept and the file removed.
// `path` is the caller's checked path; the quarantine path is only kept below
// the root (it may be longer than a build file path).
Result<void> quarantine_file(const platform::Dir& root, std::string_view path,
                             std::string_view transaction);

// Sets whatever stands at `path` aside whole into `quarantine`, the quarantine
// folder of its place, as "<quarantine>/<name>-<uuid>" (a name's extension
// stays last: "instance-<uuid>.lock"), and says so on standard error (see
// report_set_aside). The quarantine may lie below `path` itself: the entry then
// steps aside within its own folder first, and the quarantine is made in its
// place. Answers where the entry went.
Result<std::string> set_aside_entry(const platform::Dir& root, std::string_view path,
                                    std::string_view quarantine, std::string_view reason);

// Keeps a record that can never be used where a person can still look at it:
// its bytes, when they could be read, are copied to
// "<quarantine>/<stem>-<sha256 of the bytes>.json" (a copy already there is
// kept) and the record stays in place for its caller; a record that cannot be
// read (too large, a folder, a pipe) is set aside whole by set_aside_entry.
// Either way standard error says where it is kept. Answers that path.
Result<std::string> set_aside_record(const platform::Dir& root, std::string_view path,
                                     std::string_view quarantine,
                                     const std::optional<std::string>& bytes,
                                     std::string_view reason);

// Makes room for an entry of the kind `wanted` (a file or a folder) at `path`,
// in a place the launcher alone owns: whatever stands on the way to it and is
// no folder, or stands at it and is of another kind (a folder or a file, a
// pipe, a device), is set aside whole into `quarantine` by set_aside_entry.
// Kinds are looked at without opening anything. Links and mount points are
// left where they are, for the path checks to refuse.
Result<void> clear_wrong_kind(const platform::Dir& root, std::string_view path,
                              platform::EntryKind wanted, std::string_view quarantine);

// Makes room, as clear_wrong_kind does, for the data folder's own entry `path`
// (an instance folder, the runtime folder): what stands on the way to it or at
// it of another kind goes into the data folder's quarantine.
Result<void> clear_data_folder_entry(const std::filesystem::path& data_dir, std::string_view path,
                                     platform::EntryKind wanted);

// The one line on standard error for an entry set aside, the only record of
// where it went: "ZOLVANTIA_SET_ASIDE path=<path> kept=<kept> reason=<reason>".
void report_set_aside(std::string_view path, std::string_view kept, std::string_view reason);
// The reason of that line for an entry of the wrong kind ("a pipe where a file
// belongs").
std::string wrong_kind_reason(const platform::Stat& entry, platform::EntryKind wanted);

// Whether the regular file at `path` has exactly the given size and lowercase
// SHA-256. Missing, a folder, a link, a pipe or a device: false.
Result<bool> verify_installed_file(const platform::Dir& root, std::uint64_t size,
                                   std::string_view sha256, std::string_view path);
// The same against a manifest entry's size and digest.
Result<bool> verify_installed_file(const platform::Dir& root, const PackFile& file,
                                   std::string_view path);

// Every file below `folder`, recursively, as "/"-joined relative paths in the
// order the system lists them: what a transaction moves out of "mods" when no
// build lists it. A player's file keeps whatever name it was given, as long as
// it is a plain UTF-8 name that a journal's removal may hold
// (check_removal_path); an entry gone while its folder is read is passed over.
// A link or mount point anywhere, or a name that is not UTF-8, stops the
// listing with its fixed text; the entry it met is named on standard error
// ("ZOLVANTIA_LISTING_STOPPED path=<path> error=<text>").
Result<std::vector<std::string>> list_managed_folder(const platform::Dir& root,
                                                     std::string_view folder);

// Whether "mods" exists below `root` (links followed; the listing checks them).
Result<bool> mods_folder_exists(const platform::Dir& root);

}  // namespace zolvantia::core
