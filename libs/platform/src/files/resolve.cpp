/*
 * Opens entries below a folder descriptor so that no lookup follows a link or climbs out through
 * '..', and, when asked, none passes into another mount. open_beneath and open_parent split the
 * path with split_relative, then hand the components to one of two walkers picked by
 * effective_resolver. open_with_openat2 has the kernel enforce the rules in one call;
 * open_per_component opens each component itself and checks it. The pick is a process-wide
 * override set by set_resolver, else a probe of openat2 whose answer is cached after it first
 * runs. The openat2 walker falls back to the per-component one on ENOTDIR, to tell a link from a
 * plain file.
 */
#include "resolve.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/dir.hpp"

namespace zolvantia::platform {
namespace {

// The resolver set by set_resolver; while it stays automatic, effective_resolver decides by
// probing the kernel.
std::atomic<Resolver> g_forced{Resolver::automatic};
// -1 not probed yet, 0 missing, 1 present.
std::atomic<int> g_openat2_present{-1};

// Builds the open_how for one openat2 call. The kernel then answers ELOOP for any link component
// and EXDEV for a path that escapes dirfd, and, with refuse, also EXDEV for any mount crossing.
long call_openat2(int dirfd, const char* path, int flags, unsigned mode,
                  detail::Mounts mounts = detail::Mounts::cross) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 rejects a nonzero mode unless the open may create a file, so the mode is passed only
    // with O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (mounts == detail::Mounts::refuse) {
        how.resolve |= RESOLVE_NO_XDEV;
    }
    return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool openat2_present() {
    int known = g_openat2_present.load();
    if (known >= 0) {
        return known == 1;
    }
    // Probes with an O_PATH open of the working folder, which needs no read permission; a failure
    // other than the two below still shows the call exists.
    long fd = call_openat2(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    // Old kernels answer ENOSYS; some sandboxes filter the call with EPERM.
    bool present = fd >= 0 || (errno != ENOSYS && errno != EPERM);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
    }
    // Callers that overlap before the first store may each probe; later calls only read the cached
    // value.
    g_openat2_present.store(present ? 1 : 0);
    return present;
}

// True only when name exists below dirfd and is itself a link; a failed fstatat counts as not a
// link.
bool is_link_at(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Joins the first count components with '/': {"a","b","c"} with count 2 gives "a/b", and count 0
// gives "".
std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            out += '/';
        }
        out += parts[i];
    }
    return out;
}

// Declared ahead so the openat2 walker can fall back to it on ENOTDIR.
Result<UniqueFd> open_per_component(int dirfd, const std::vector<std::string_view>& parts,
                                    std::string_view shown, int flags, unsigned mode,
                                    detail::Mounts mounts);

Result<UniqueFd> open_with_openat2(int dirfd, const std::vector<std::string_view>& parts,
                                   std::string_view shown, int flags, unsigned mode,
                                   detail::Mounts mounts) {
    // No components means the folder itself, opened as ".".
    std::string joined = parts.empty() ? std::string(".") : join(parts, parts.size());
    // EAGAIN or EINTR repeats the call while attempt is below 32, so at most 33 calls are made
    // before the error is reported.
    for (int attempt = 0;; ++attempt) {
        long fd = call_openat2(dirfd, joined.c_str(), flags, mode, mounts);
        if (fd >= 0) {
            return UniqueFd(static_cast<int>(fd));
        }
        int code = errno;
        // RESOLVE_BENEATH answers EAGAIN when a rename raced the lookup.
        if ((code == EAGAIN || code == EINTR) && attempt < 32) {
            continue;
        }
        // RESOLVE_NO_SYMLINKS makes any link component answer ELOOP, and the O_NOFOLLOW added by
        // callers does the same for a final link.
        if (code == ELOOP) {
            return std::unexpected(Error::link(shown));
        }
        if (code == EXDEV) {
            // The components are plain names, so only a mount point makes the
            // lookup leave the folder's mount.
            if (mounts == detail::Mounts::refuse) {
                return std::unexpected(Error::mount(shown));
            }
            // With cross, RESOLVE_NO_XDEV is unset, so the answer is taken as RESOLVE_BENEATH
            // refusing a lookup that escapes dirfd.
            return std::unexpected(Error::escape(shown, "it leaves the folder"));
        }
        if (code == ENOTDIR) {
            // A link where a folder is expected answers ENOTDIR; walking the
            // path one component at a time tells a link from a plain file.
            return open_per_component(dirfd, parts, shown, flags, mode, mounts);
        }
        return std::unexpected(Error::system(code, "open", shown));
    }
}

// Every component but the last is opened O_PATH | O_DIRECTORY | O_NOFOLLOW relative to the one
// before, and the last with the caller's flags and mode. With refuse, each opened component is
// compared with the mount of dirfd.
Result<UniqueFd> open_per_component(int dirfd, const std::vector<std::string_view>& parts,
                                    std::string_view shown, int flags, unsigned mode,
                                    detail::Mounts mounts) {
    // No components: dirfd itself is reopened as "." with the caller's flags.
    if (parts.empty()) {
        int fd = ::openat(dirfd, ".", flags, mode);
        if (fd < 0) {
            return std::unexpected(last_error("open", shown));
        }
        return UniqueFd(fd);
    }
    // Every component must lie on the folder's own mount.
    const bool same_mount = mounts == detail::Mounts::refuse;
    struct statx base {};
    if (same_mount) {
        // The mount of dirfd, which every later component is compared with.
        if (int code = detail::read_statx(dirfd, "", AT_EMPTY_PATH, base); code != 0) {
            return std::unexpected(Error::system(code, "stat", shown));
        }
    }
    // held owns the newest component's descriptor, and current points at it so the next openat
    // resolves relative to it; current starts as dirfd, which the walk does not own.
    UniqueFd held;
    int current = dirfd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string name(parts[i]);
        if (last && same_mount) {
            // Looked at before the open too: an open that creates or truncates
            // must not reach into another mount even once.
            struct statx st {};
            // A failed statx, as for a name that an O_CREAT open is about to make, skips this
            // check and leaves the outcome to the open.
            if (detail::read_statx(current, name.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0 &&
                detail::on_other_mount(base, st)) {
                return std::unexpected(Error::mount(shown));
            }
        }
        int fd =
            last ? ::openat(current, name.c_str(), flags, mode)
                 : ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int code = errno;
            // O_NOFOLLOW answers ELOOP for a link; O_PATH | O_DIRECTORY answers
            // ENOTDIR for one.
            if (code == ELOOP || (code == ENOTDIR && is_link_at(current, name))) {
                return std::unexpected(Error::link(shown));
            }
            return std::unexpected(Error::system(code, "open", shown));
        }
        held.reset(fd);
        if (same_mount) {
            struct statx st {};
            if (int code = detail::read_statx(fd, "", AT_EMPTY_PATH, st); code != 0) {
                return std::unexpected(Error::system(code, "stat", shown));
            }
            // Checked after each open as well, since intermediate folders get no check beforehand
            // and the last entry may change between its check and its open.
            if (detail::on_other_mount(base, st)) {
                return std::unexpected(Error::mount(shown));
            }
        }
        current = fd;
    }
    // held now holds the last component, opened with the caller's flags.
    return held;
}

}  // namespace

// Process-wide; the next effective_resolver call sees the new value.
void set_resolver(Resolver resolver) {
    g_forced.store(resolver);
}

// An override wins; automatic falls back to the probe, whose cached answer spares later calls the
// syscall.
Resolver effective_resolver() {
    Resolver forced = g_forced.load();
    if (forced != Resolver::automatic) {
        return forced;
    }
    return openat2_present() ? Resolver::openat2 : Resolver::per_component;
}

namespace detail {

// Only a regular file, a folder and a link get their own kind; pipes, sockets and devices all map
// to other.
EntryKind kind_of_mode(unsigned mode) {
    if (S_ISREG(mode)) {
        return EntryKind::file;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::directory;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    return EntryKind::other;
}

// For example "a//./b/" gives {"a","b"}, "" and "." give no components, and "a/../b" is refused
// although it stays inside.
Result<std::vector<std::string_view>> split_relative(std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        return std::unexpected(Error::escape(path, "an absolute path"));
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // start <= size lets a trailing empty part be visited; the loop ends once start passes size
    // after the last part.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            return std::unexpected(Error::escape(path, "'..' leaves the folder"));
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Asks for the basic fields and the mount id; the kernel marks in stx_mask which fields it filled,
// and on_other_mount checks that mask.
int read_statx(int dirfd, const char* name, int at_flags, struct statx& out) {
    // As fstatat does, a final automount point is looked at, not mounted.
    if (::statx(dirfd, name, at_flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &out) !=
        0) {
        return errno;
    }
    return 0;
}

Stat to_stat(const struct statx& st) {
    Stat out;
    out.kind = kind_of_mode(st.stx_mode);
    out.size = st.stx_size;
    out.mode = st.stx_mode;
    out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.inode = st.stx_ino;
    // Whole seconds are scaled to nanoseconds in 64 bits before the fraction is added: 2 s and 500
    // ns give 2'000'000'500.
    out.modified_ns =
        static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1'000'000'000 + st.stx_mtime.tv_nsec;
    out.changed_ns =
        static_cast<std::int64_t>(st.stx_ctime.tv_sec) * 1'000'000'000 + st.stx_ctime.tv_nsec;
    return out;
}

bool may_open(unsigned mode, bool folders) {
    return S_ISREG(mode) || (folders && S_ISDIR(mode));
}

Result<UniqueFd> settle_opened(UniqueFd fd, const struct statx* looked, bool folders,
                               std::string_view path, struct statx* opened) {
    struct statx st {};
    if (int code = read_statx(fd.get(), "", AT_EMPTY_PATH, st); code != 0) {
        return std::unexpected(Error::system(code, "stat", path));
    }
    if (!may_open(st.stx_mode, folders)) {
        return std::unexpected(Error::wrong_kind(path, path, st.stx_mode, WrongKindAt::path));
    }
    if (looked != nullptr &&
        (st.stx_ino != looked->stx_ino || st.stx_dev_major != looked->stx_dev_major ||
         st.stx_dev_minor != looked->stx_dev_minor)) {
        return std::unexpected(
            Error::system(ESTALE, "open (the entry changed while it was opened)", path));
    }
    // Only O_NONBLOCK is cleared; the other status flags read back are written unchanged.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_error("open", path));
    }
    if (opened != nullptr) {
        *opened = st;
    }
    return fd;
}

bool on_other_mount(const struct statx& a, const struct statx& b) {
    if ((a.stx_mask & STATX_MNT_ID) != 0 && (b.stx_mask & STATX_MNT_ID) != 0) {
        return a.stx_mnt_id != b.stx_mnt_id;
    }
    // A kernel older than 5.8 tells no mount id. Two folders on different
    // devices then lie on different mounts; files are left alone, since some
    // file systems (overlays) show a file with the device it came from.
    return S_ISDIR(a.stx_mode) && S_ISDIR(b.stx_mode) &&
           (a.stx_dev_major != b.stx_dev_major || a.stx_dev_minor != b.stx_dev_minor);
}

Result<UniqueFd> open_beneath(int dirfd, std::string_view path, int flags, unsigned mode,
                              Mounts mounts, std::string_view shown) {
    auto parts = split_relative(path);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    // An empty shown means errors name the path as given.
    if (shown.empty()) {
        shown = path;
    }
    // The per-component walk opens the last component with these flags alone, so O_NOFOLLOW is
    // what refuses a final link there.
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (effective_resolver() == Resolver::openat2) {
        return open_with_openat2(dirfd, *parts, shown, flags, mode, mounts);
    }
    return open_per_component(dirfd, *parts, shown, flags, mode, mounts);
}

// For example "a/b/c" opens "a/b" with leaf "c", and "c" opens dirfd itself as "."; "", "." and
// "./" leave no leaf and give EINVAL.
Result<Parent> open_parent(int dirfd, std::string_view path, Mounts mounts) {
    auto parts = split_relative(path);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    if (parts->empty()) {
        return std::unexpected(Error::system(EINVAL, "no entry named by", path));
    }
    std::string leaf(parts->back());
    parts->pop_back();
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    // The same walker and mount rule as open_beneath, but the parent is opened O_PATH only, as a
    // handle for lookups.
    Result<UniqueFd> fd = effective_resolver() == Resolver::openat2
                              ? open_with_openat2(dirfd, *parts, path, flags, 0, mounts)
                              : open_per_component(dirfd, *parts, path, flags, 0, mounts);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    return Parent{std::move(*fd), std::move(leaf)};
}

}  // namespace detail
}  // namespace zolvantia::platform
