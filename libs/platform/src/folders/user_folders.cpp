/*
 * Finds per-user folders: the data and cache folders from their XDG variables or below the home
 * folder, and a private folder under the system's temporary folder. The home folder comes from
 * HOME, else the password database; resolve_xdg_dir takes both values as arguments, so it makes
 * its choice without reading the environment.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace zolvantia::platform {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

// $HOME, else the password database's home of the user.
std::optional<std::string> home_dir() {
    // An empty HOME counts as unset, so the lookup falls through to the password database.
    if (auto home = env("HOME"); home && !home->empty()) {
        return std::string(*home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when there is no entry, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

Result<std::filesystem::path> user_dir(const char* variable, std::string_view below_home) {
    auto home = home_dir();
    return resolve_xdg_dir(
        env(variable), home ? std::optional<std::string_view>(*home) : std::nullopt, below_home);
}

}  // namespace

Result<std::filesystem::path> resolve_xdg_dir(std::optional<std::string_view> xdg_value,
                                              std::optional<std::string_view> home,
                                              std::string_view below_home) {
    // A relative XDG value is ignored, not refused: with XDG_DATA_HOME=data and home /home/u, the
    // result is /home/u/.local/share.
    if (xdg_value && !xdg_value->empty() && xdg_value->front() == '/') {
        return std::filesystem::path(*xdg_value);
    }
    if (home && !home->empty() && home->front() == '/') {
        return std::filesystem::path(*home) / below_home;
    }
    return std::unexpected(Error::system(ENOENT, "find the home folder", ""));
}

Result<std::filesystem::path> user_data_dir() {
    return user_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> user_cache_dir() {
    return user_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> private_temp_dir(std::string_view name) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        folder = "/tmp";
    }
    folder /= name;
    // EEXIST is accepted, so the checks below decide whether an existing entry may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(last_error("create", folder.native()));
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link put there is refused rather than followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected(last_error("stat", folder.native()));
    }
    if (S_ISLNK(st.st_mode)) {
        return std::unexpected(Error::link(folder.native()));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(Error::system(ENOTDIR, "use", folder.native()));
    }
    // Usable only when owned by the effective user and not writable by group or others.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::unexpected(Error::system(EACCES, "use another's folder", folder.native()));
    }
    return folder;
}

}  // namespace zolvantia::platform
