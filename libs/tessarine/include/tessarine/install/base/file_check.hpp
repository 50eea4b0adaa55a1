#pragma once

// Whether a file on disk can be kept, and the canonical names of paths that go into the
// game's command line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/sha1.hpp"

namespace tessarine {

class ReadAhead;

// Valid when the file has the expected size (when one is given) and the expected SHA-1
// (when one is given; a file of another size is refused before it is read). A missing
// file is `missing_ok`; any other failure to look at it is an error with the origin
// "check file: <path>". Only a regular file is ever opened: anything else where the
// file belongs (a folder, a pipe, a socket, a device, a link), or a component on the
// way to it that is no folder, is one of those errors. With `read_ahead`, a file read
// ahead and unchanged since is judged by the SHA-1 taken then instead of being read
// again.
std::expected<bool, BaseError> check_file(const std::filesystem::path& file,
                                          std::optional<std::uint32_t> size,
                                          const std::optional<Sha1>& sha1, bool missing_ok,
                                          ReadAhead* read_ahead = nullptr);

// The same for a file of `installer`'s folders: its read-ahead answers when it can, and
// an entry of the wrong kind where the file belongs is a damaged file, set aside into
// its quarantine (set_aside_wrong_kind); the file then counts as missing.
std::expected<bool, BaseError> check_file(const BaseInstaller& installer,
                                          const std::filesystem::path& file,
                                          std::optional<std::uint32_t> size,
                                          const std::optional<Sha1>& sha1, bool missing_ok);

// Sets aside the entry of the wrong kind that `wrong` (an error of the platform's look at
// one of the install's files) found, at the file or on the way to it: renamed whole,
// unopened and unfollowed, into the installer's quarantine folder as
// "<name>-<uuid>" (a name's extension stays last: "1.21.1-<uuid>.json"), with the line
// "ZOLVANTIA_SET_ASIDE path=<entry> kept=<where> reason=<why>" on standard error. Only
// an entry inside one of the installer's areas (versions, libraries, assets, jvm, bin)
// is moved; without a quarantine, or outside them, the answer is `wrong` as an error
// with `origin`. An entry gone meanwhile counts as set aside.
std::expected<void, BaseError> set_aside_wrong_kind(const BaseInstaller& installer,
                                                    const zolvantia::platform::Error& wrong,
                                                    const std::string& origin);

// The absolute form of an existing path with every link resolved; a missing path or a
// refusal of the system is an error with the origin "canonicalize: <path>".
std::expected<std::filesystem::path, BaseError> canonicalize_path(
    const std::filesystem::path& path);

// The error of a folder that could not be created: origin "create dir: <path>".
BaseError create_dir_error(const std::filesystem::path& dir, int error_number);

// Creates a folder and its missing parents, with create_dir_error on failure.
std::expected<void, BaseError> create_dirs(const std::filesystem::path& dir);

// Whether `name` is a relative path made only of ordinary components ("." allowed):
// no root, no "..", no empty text. Names that pass stay below the folder they are
// joined to, as long as no link lies on the way.
bool is_safe_relative_path(std::string_view name);

// Whether `name` is one ordinary path component: not empty, no "/", not "." or "..".
bool is_safe_file_name(std::string_view name);

}  // namespace tessarine
