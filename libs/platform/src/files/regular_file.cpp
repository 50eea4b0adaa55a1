/*
 * Opens, creates and stats regular files by path, with relative paths taken from the working
 * directory and no Dir involved. look is the check before each open: it stats without following
 * and refuses anything but a regular file. When that stat answers ENOTDIR, look turns it into a
 * wrong_kind error that names the component on the way that is not a folder. open_regular_file and
 * create_regular_file repeat the look, the open and settle_opened up to three times when the entry
 * seems to have changed between those steps. entry_kind_text and aside_name build text for
 * messages and for names set beside an entry.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/resolve.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::platform {
namespace {

// The path prefix of the blocking entry and its file-type bits.
struct Blocking {
    std::string entry;
    unsigned mode = 0;
};

// The component on the way to `path` that is no folder (a link counts as the
// folder it leads to), for a look that answered ENOTDIR. None when the way looks
// clear now (it changed meanwhile).
std::optional<Blocking> blocking_component(const std::string& path) {
    // The search starts at 1 so a leading slash never gives an empty prefix. "/a/b/c" checks "/a",
    // then "/a/b"; the last component is never checked.
    for (std::size_t end = path.find('/', 1); end != std::string::npos;
         end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        // Skips prefixes that end in a slash, such as "/a/" from "/a//b".
        if (prefix.empty() || prefix.back() == '/') {
            continue;
        }
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            return std::nullopt;
        }
        if (S_ISDIR(st.st_mode)) {
            continue;
        }
        // A link that resolves to a folder does not block the way.
        struct stat target {};
        if (S_ISLNK(st.st_mode) && ::stat(prefix.c_str(), &target) == 0 &&
            S_ISDIR(target.st_mode)) {
            continue;
        }
        return Blocking{prefix, st.st_mode & S_IFMT};
    }
    return std::nullopt;
}

Result<struct statx> look(const std::string& path) {
    // An empty path counts as ENOENT without any system call.
    struct statx st {};
    const int code =
        path.empty() ? ENOENT : detail::read_statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st);
    if (code == 0) {
        if (!S_ISREG(st.stx_mode)) {
            return std::unexpected(Error::wrong_kind(path, path, st.stx_mode, WrongKindAt::path));
        }
        return st;
    }
    // When ENOTDIR comes back but no blocking component is found, it falls back to a plain stat
    // error.
    if (code == ENOTDIR) {
        if (auto blocking = blocking_component(path)) {
            return std::unexpected(
                Error::wrong_kind(path, blocking->entry, blocking->mode, WrongKindAt::on_the_way));
        }
    }
    return std::unexpected(Error::system(code, "stat", path));
}

}  // namespace

Result<Stat> stat_regular_file(const std::filesystem::path& path) {
    auto looked = look(path.native());
    if (!looked) {
        return std::unexpected(looked.error());
    }
    return detail::to_stat(*looked);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // An entry that changes between the look and the open is looked at again: a
    // download renamed into place meanwhile is simply the file now.
    constexpr int kLooks = 3;
    // Three looks at most; the third failure is returned as it is.
    for (int attempt = 1;; ++attempt) {
        auto looked = look(text);
        if (!looked) {
            return std::unexpected(looked.error());
        }
        // O_NOFOLLOW and O_NONBLOCK mean a link or pipe swapped in after the look is neither
        // followed nor allowed to block the open.
        UniqueFd fd(::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            const int code = errno;
            // These codes mean the entry changed since the look, so the loop looks again.
            if ((code == ENOENT || code == ELOOP || code == ENOTDIR) && attempt < kLooks) {
                continue;
            }
            return std::unexpected(Error::system(code, "open", text));
        }
        struct statx opened {};
        auto settled = detail::settle_opened(std::move(fd), &*looked, false, text, &opened);
        if (!settled) {
            if (settled.error().code() == ESTALE && attempt < kLooks) {
                continue;
            }
            return std::unexpected(settled.error());
        }
        return RegularFile{std::move(*settled), detail::to_stat(opened)};
    }
}

Result<UniqueFd> create_regular_file(const std::filesystem::path& path, unsigned mode) {
    const std::string& text = path.native();
    constexpr int kLooks = 3;
    for (int attempt = 1;; ++attempt) {
        auto looked = look(text);
        // A missing entry is fine here, since the open creates it. Any other look error, such as a
        // wrong kind, is returned.
        if (!looked && !looked.error().not_found()) {
            return std::unexpected(looked.error());
        }
        UniqueFd fd(::open(text.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           mode));
        if (!fd) {
            // ENXIO: a pipe without a reader put there since the look.
            const int code = errno;
            // ELOOP and EISDIR also mean the entry was replaced by a link or a folder since the
            // look.
            if ((code == ELOOP || code == ENXIO || code == EISDIR) && attempt < kLooks) {
                continue;
            }
            return std::unexpected(Error::system(code, "open", text));
        }
        // When there was no entry before, settle_opened gets null for the look.
        auto settled =
            detail::settle_opened(std::move(fd), looked ? &*looked : nullptr, false, text);
        if (!settled && settled.error().code() == ESTALE && attempt < kLooks) {
            continue;
        }
        return settled;
    }
}

// Only the file-type bits count, so 0100644 gives "a file".
std::string_view entry_kind_text(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a file";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a link";
        case S_IFIFO:
            return "a pipe";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "an entry of unknown kind";
    }
}

std::string aside_name(std::string_view name, std::string_view tag) {
    // Leading dots are dropped, but one character always stays, so "..." becomes ".".
    while (name.size() > 1 && name.front() == '.') {
        name.remove_prefix(1);
    }
    const std::size_t dot = name.rfind('.');
    // The tag goes before the last dot, unless there is no dot or the only dot leads. With tag
    // "old": "archive.tar.gz" gives "archive.tar-old.gz", ".bashrc" gives "bashrc-old", and
    // "README" gives "README-old".
    const std::size_t stem = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string aside(name.substr(0, stem));
    aside += '-';
    aside += tag;
    aside += name.substr(stem);
    return aside;
}

}  // namespace zolvantia::platform
