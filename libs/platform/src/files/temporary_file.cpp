#include "platform/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/uuid.hpp"

namespace zolvantia::platform {
namespace {

std::string joined(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The leftover `name` in the open folder goes, when nobody holds it. The lock is taken
// on what the name held when it was opened, and the name is only removed while it
// still leads there: a writer renames its file away, or finds it gone, only while it
// holds the lock itself.
void remove_if_unheld(int folder, const char* name) {
    UniqueFd file(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        return;
    }
    struct stat held {};
    if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
        return;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return;  // in use, or a file system without locks: left alone
    }
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        return;
    }
    ::unlinkat(folder, name, 0);
}

}  // namespace

std::string TemporaryNames::with(std::string_view uuid) const {
    std::string out(prefix);
    out += uuid;
    out += suffix;
    return out;
}

bool TemporaryNames::matches(std::string_view name) const {
    constexpr std::size_t kUuidLength = 36;
    return name.size() == prefix.size() + kUuidLength + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) && is_uuid_v4_text(name.substr(prefix.size(), kUuidLength));
}

Result<TemporaryFile> create_temporary(int at, std::string_view folder, const TemporaryNames& names,
                                       bool readable, unsigned mode) {
    const int flags =
        (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // A sweep that took the new file for a leftover in the moment before it was
    // held removes it; the writer then starts again under another name.
    constexpr int kAttempts = 8;
    Error last = Error::system(EEXIST, "create", folder);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto uuid = uuid_v4();
        if (!uuid) {
            return std::unexpected(uuid.error());
        }
        std::string path = joined(folder, names.with(*uuid));
        UniqueFd fd(::openat(at, path.c_str(), flags, static_cast<mode_t>(mode)));
        if (!fd) {
            if (errno == EEXIST) {
                last = Error::system(EEXIST, "create", path);
                continue;
            }
            return std::unexpected(last_error("create", path));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                last = Error::system(EWOULDBLOCK, "lock", path);
                continue;  // a sweep holds it and removes it
            }
            // Without locks no sweep can take it either.
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            return std::unexpected(last_error("stat", path));
        }
        if (st.st_nlink == 0) {
            last = Error::system(ENOENT, "create", path);
            continue;  // removed by a sweep before it was held
        }
        return TemporaryFile{std::move(fd), std::move(path)};
    }
    return std::unexpected(last);
}

void remove_leftover_temporaries(int at, std::string_view folder, const TemporaryNames& names) {
    const std::string path = folder.empty() ? std::string(".") : std::string(folder);
    UniqueFd opened(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) {
        return;
    }
    // The listing owns a descriptor of its own; the lookups go through this one.
    UniqueFd listed(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0));
    if (!listed) {
        return;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed.get()));
    if (!dir) {
        return;
    }
    listed.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (names.matches(entry->d_name)) {
            remove_if_unheld(opened.get(), entry->d_name);
        }
    }
}

}  // namespace zolvantia::platform
