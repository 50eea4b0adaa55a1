/*
 * Runs file-system operations relative to a held folder descriptor, resolving each relative path
 * through open_parent or open_beneath under a Mounts rule chosen from passes_mounts_. Dir::root
 * sets that flag, duplicate copies it, and other Dirs are built without setting it. Each changing
 * method resolves its paths first and calls mutation_point just before the system call that
 * changes the file system, so an armed crash point stops it at a known step. New folders are
 * followed by an fsync of their parent, which a FolderFlushLog can record. ListWithoutEntryTypes
 * makes list ignore the types readdir reports; both helpers install process-wide globals for their
 * lifetime.
 */
#include "platform/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "files/fault_point.hpp"
#include "files/resolve.hpp"

namespace zolvantia::platform {
namespace {

using detail::Mounts;
using detail::open_beneath;
using detail::open_parent;

Mounts mounts_for(bool passes) {
    return passes ? Mounts::cross : Mounts::refuse;
}

// Read alone, or no access bit at all, gives O_RDONLY; read with write gives O_RDWR. For example
// write | create_new yields O_WRONLY | O_CREAT | O_EXCL, so an existing entry makes the open fail
// with EEXIST.
int open_flags(OpenMode mode) {
    bool read = has(mode, OpenMode::read);
    bool write = has(mode, OpenMode::write);
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (has(mode, OpenMode::create)) {
        flags |= O_CREAT;
    }
    if (has(mode, OpenMode::create_new)) {
        flags |= O_CREAT | O_EXCL;
    }
    if (has(mode, OpenMode::truncate)) {
        flags |= O_TRUNC;
    }
    return flags;
}

// Stats the last component through its parent's descriptor, so the walk to it obeys the same link
// and mount rules as an open. at_flags decides whether a link at the end is followed.
Result<Stat> stat_at(int dirfd, std::string_view path, int at_flags, Mounts mounts) {
    auto parts = detail::split_relative(path);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    // With no components, the folder descriptor itself is stat'ed through AT_EMPTY_PATH.
    if (parts->empty()) {
        struct statx st {};
        if (int code = detail::read_statx(dirfd, "", AT_EMPTY_PATH, st); code != 0) {
            return std::unexpected(Error::system(code, "stat", path));
        }
        return detail::to_stat(st);
    }
    auto parent = open_parent(dirfd, path, mounts);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    struct statx st {};
    if (int code = detail::read_statx(parent->fd.get(), parent->leaf.c_str(), at_flags, st);
        code != 0) {
        return std::unexpected(Error::system(code, "stat", path));
    }
    Stat out = detail::to_stat(st);
    // This is checked only when mounts are refused and the leaf is not followed. A leaf on a
    // different mount than its parent folder is reported as a link, so callers refuse it as they
    // refuse links.
    if (mounts == Mounts::refuse && (at_flags & AT_SYMLINK_NOFOLLOW) != 0) {
        // The lookup of a mount point gives what is mounted there, on a mount
        // of its own.
        struct statx folder {};
        if (int code = detail::read_statx(parent->fd.get(), "", AT_EMPTY_PATH, folder); code != 0) {
            return std::unexpected(Error::system(code, "stat", path));
        }
        if (detail::on_other_mount(folder, st)) {
            out.kind = EntryKind::link;
        }
    }
    return out;
}

// Set while a ListWithoutEntryTypes lives.
std::function<void(std::string_view)> g_list_hook;

// Set while a FolderFlushLog lives.
std::mutex g_flush_log_mutex;
// Points at the live FolderFlushLog's entries, or is null when none is installed.
std::vector<FolderFlushLog::Entry>* g_flush_log = nullptr;  // guarded by g_flush_log_mutex

// fsyncs the folder first. Then, when a log is installed, it appends the folder's device and inode
// so tests can see which folders were flushed. The lock is taken before the fstat and held through
// the append.
Result<void> flush_folder(int fd, std::string_view path) {
    if (::fsync(fd) != 0) {
        return std::unexpected(last_error("fsync", path));
    }
    std::lock_guard lock(g_flush_log_mutex);
    struct stat st {};
    if (g_flush_log != nullptr && ::fstat(fd, &st) == 0) {
        g_flush_log->push_back({st.st_dev, st.st_ino});
    }
    return {};
}

// A folder was just made in `parent` (any descriptor of it, O_PATH included): its
// entry lasts only once the parent is flushed.
Result<void> flush_new_entry(int parent, std::string_view path) {
    // The parent may be an O_PATH descriptor, on which fsync fails, so "." is reopened read-only
    // through it to get a descriptor that can be flushed.
    UniqueFd readable(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.valid()) {
        // A parent we may pass through but not read cannot be flushed by us; the
        // new folder stays as durable as the system makes it.
        if (errno == EACCES) {
            return {};
        }
        return std::unexpected(last_error("open", path));
    }
    return flush_folder(readable.get(), path);
}

// Deleter that closes the DIR stream, and the descriptor it owns, on every return from list.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// Installs this log's entries as the target of flush_folder. A later log replaces the pointer.
FolderFlushLog::FolderFlushLog() {
    std::lock_guard lock(g_flush_log_mutex);
    g_flush_log = &entries_;
}

FolderFlushLog::~FolderFlushLog() {
    std::lock_guard lock(g_flush_log_mutex);
    g_flush_log = nullptr;
}

// Returns a copy taken under the lock, since flush_folder may append at the same time.
std::vector<FolderFlushLog::Entry> FolderFlushLog::entries() const {
    std::lock_guard lock(g_flush_log_mutex);
    return entries_;
}

// list calls before_each with each entry's name, then treats that entry's type as unknown and
// takes the fstatat path.
ListWithoutEntryTypes::ListWithoutEntryTypes(std::function<void(std::string_view)> before_each) {
    g_list_hook = std::move(before_each);
}

ListWithoutEntryTypes::~ListWithoutEntryTypes() {
    g_list_hook = nullptr;
}

// The root Dir passes mount points, so Dir::open can reach folders on any mount.
Result<Dir> Dir::root() {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error("open", "/"));
    }
    Dir out{UniqueFd(fd)};
    out.passes_mounts_ = true;
    return out;
}

// Leading slashes are stripped and the rest is opened beneath the root. "/srv/data" opens
// "srv/data", and "//x" opens "x".
Result<Dir> Dir::open(const std::filesystem::path& absolute) {
    const std::string& text = absolute.native();
    if (text.empty() || text.front() != '/') {
        return std::unexpected(Error::escape(text, "not an absolute path"));
    }
    auto root_dir = root();
    if (!root_dir) {
        return std::unexpected(root_dir.error());
    }
    std::string_view rest(text);
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    return root_dir->open_dir(rest);
}

Result<Dir> Dir::duplicate() const {
    // F_DUPFD_CLOEXEC gives a new descriptor at the lowest free number, with close-on-exec set.
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(last_error("dup", ""));
    }
    Dir out{UniqueFd(fd)};
    out.passes_mounts_ = passes_mounts_;
    return out;
}

Result<Dir> Dir::open_dir(std::string_view path) const {
    // The folder opened is one of ours, whatever the walk to it passed.
    auto fd = open_beneath(fd_.get(), path, O_RDONLY | O_DIRECTORY, 0, mounts_for(passes_mounts_));
    if (!fd) {
        return std::unexpected(fd.error());
    }
    return Dir(std::move(*fd));
}

// Only modes that can change the file system count as a mutation point; a read-only open never
// does.
Result<UniqueFd> Dir::open_file(std::string_view path, OpenMode mode) const {
    if (has(mode, OpenMode::write) || has(mode, OpenMode::create) ||
        has(mode, OpenMode::create_new) || has(mode, OpenMode::truncate)) {
        detail::mutation_point();
    }
    auto parts = detail::split_relative(path);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    // Opened O_NONBLOCK, so that something put in the entry's place since it was
    // looked at cannot hang the open either.
    const int flags = open_flags(mode) | O_NONBLOCK;
    // With no components, the folder itself is opened through open_beneath.
    if (parts->empty()) {
        auto itself = open_beneath(fd_.get(), path, flags, 0644, mounts_for(passes_mounts_));
        if (!itself) {
            return itself;
        }
        return detail::settle_opened(std::move(*itself), nullptr, true, path);
    }
    // The entry's kind is looked at before anything opens it: opening a FIFO
    // may wait for a writer, and opening a device may act on the device. A link
    // goes on to the open, which refuses it as a link.
    auto parent = open_parent(fd_.get(), path, mounts_for(passes_mounts_));
    if (!parent) {
        return std::unexpected(parent.error());
    }
    struct statx st {};
    // found is false when the entry cannot be stat'ed, for example when it does not exist yet, or
    // when it is a link. In both cases the open decides.
    const bool found =
        detail::read_statx(parent->fd.get(), parent->leaf.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0 &&
        !S_ISLNK(st.stx_mode);
    // An entry that was found and that may_open rejects is refused as wrong_kind before anything
    // opens it.
    if (found && !detail::may_open(st.stx_mode, true)) {
        return std::unexpected(Error::wrong_kind(path, path, st.stx_mode, WrongKindAt::path));
    }
    auto opened =
        open_beneath(parent->fd.get(), parent->leaf, flags, 0644, mounts_for(passes_mounts_), path);
    if (!opened) {
        return opened;
    }
    // settle_opened gets the looked-at statx only when the entry was found, and null otherwise.
    return detail::settle_opened(std::move(*opened), found ? &st : nullptr, true, path);
}

Result<Stat> Dir::stat(std::string_view path) const {
    return stat_at(fd_.get(), path, AT_SYMLINK_NOFOLLOW, mounts_for(passes_mounts_));
}

Result<Stat> Dir::stat_following(std::string_view path) const {
    return stat_at(fd_.get(), path, 0, mounts_for(passes_mounts_));
}

Result<void> Dir::create_dir(std::string_view path) const {
    auto parent = open_parent(fd_.get(), path, mounts_for(passes_mounts_));
    if (!parent) {
        return std::unexpected(parent.error());
    }
    detail::mutation_point();
    // Mode 0755 is further reduced by the process umask. mkdirat fails with EEXIST on an existing
    // entry, and the parent is flushed only after a successful make.
    if (::mkdirat(parent->fd.get(), parent->leaf.c_str(), 0755) != 0) {
        return std::unexpected(last_error("mkdir", path));
    }
    return flush_new_entry(parent->fd.get(), path);
}

Result<void> Dir::create_dirs(std::string_view path) const {
    auto parts = detail::split_relative(path);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    // One component at a time: make it when missing, then step into it without
    // following a link, so a link planted at any level is refused, and a mount
    // point as well.
    struct statx base {};
    // The base mount is read only when mounts are refused. Each opened component is compared
    // against this folder, not against its own parent.
    if (!passes_mounts_) {
        if (int code = detail::read_statx(fd_.get(), "", AT_EMPTY_PATH, base); code != 0) {
            return std::unexpected(Error::system(code, "stat", path));
        }
    }
    // held keeps the descriptor of the component being walked open. reset closes the previous one
    // once the next is opened.
    UniqueFd held;
    int current = fd_.get();
    for (std::string_view part : *parts) {
        std::string name(part);
        detail::mutation_point();
        // For "a/b/c": make a in this folder, flush this folder, open a, then repeat for b inside
        // a and c inside b. A component that already exists is kept as it is.
        if (::mkdirat(current, name.c_str(), 0755) == 0) {
            if (auto flushed = flush_new_entry(current, path); !flushed) {
                return flushed;
            }
        } else if (errno != EEXIST) {
            return std::unexpected(last_error("mkdir", path));
        }
        // With O_NOFOLLOW and O_DIRECTORY, a link at this name gives ELOOP or ENOTDIR. The fstatat
        // tells a link from a plain file, which stays a system error.
        int fd = ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int code = errno;
            struct stat st {};
            if (code == ELOOP || (code == ENOTDIR &&
                                  ::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(st.st_mode))) {
                return std::unexpected(Error::link(path));
            }
            return std::unexpected(Error::system(code, "mkdir", path));
        }
        held.reset(fd);
        if (!passes_mounts_) {
            struct statx st {};
            if (int code = detail::read_statx(fd, "", AT_EMPTY_PATH, st); code != 0) {
                return std::unexpected(Error::system(code, "stat", path));
            }
            // A component on a different mount than this folder is refused, even one that existed
            // before.
            if (detail::on_other_mount(base, st)) {
                return std::unexpected(Error::mount(path));
            }
        }
        current = fd;
    }
    return {};
}

Result<void> Dir::rename(std::string_view from, std::string_view to) const {
    return rename(from, *this, to);
}

// Each side is resolved under its own Dir's mount rule. renameat replaces an existing target
// entry, and errors name only the source path.
Result<void> Dir::rename(std::string_view from, const Dir& to_dir, std::string_view to) const {
    auto source = open_parent(fd_.get(), from, mounts_for(passes_mounts_));
    if (!source) {
        return std::unexpected(source.error());
    }
    auto target = open_parent(to_dir.fd(), to, mounts_for(to_dir.passes_mounts_));
    if (!target) {
        return std::unexpected(target.error());
    }
    detail::mutation_point();
    if (::renameat(source->fd.get(), source->leaf.c_str(), target->fd.get(),
                   target->leaf.c_str()) != 0) {
        return std::unexpected(last_error("rename", from));
    }
    return {};
}

// RENAME_EXCHANGE swaps the two entries atomically and fails when either one is missing.
Result<void> Dir::exchange(std::string_view a, std::string_view b) const {
    auto first = open_parent(fd_.get(), a, mounts_for(passes_mounts_));
    if (!first) {
        return std::unexpected(first.error());
    }
    auto second = open_parent(fd_.get(), b, mounts_for(passes_mounts_));
    if (!second) {
        return std::unexpected(second.error());
    }
    detail::mutation_point();
    if (::renameat2(first->fd.get(), first->leaf.c_str(), second->fd.get(), second->leaf.c_str(),
                    RENAME_EXCHANGE) != 0) {
        return std::unexpected(last_error("exchange", a));
    }
    return {};
}

Result<void> Dir::unlink(std::string_view path) const {
    auto parent = open_parent(fd_.get(), path, mounts_for(passes_mounts_));
    if (!parent) {
        return std::unexpected(parent.error());
    }
    detail::mutation_point();
    // Flags 0 removes only non-folders, so a folder fails here; remove_dir handles folders.
    if (::unlinkat(parent->fd.get(), parent->leaf.c_str(), 0) != 0) {
        return std::unexpected(last_error("unlink", path));
    }
    return {};
}

Result<void> Dir::remove_dir(std::string_view path) const {
    auto parent = open_parent(fd_.get(), path, mounts_for(passes_mounts_));
    if (!parent) {
        return std::unexpected(parent.error());
    }
    detail::mutation_point();
    // AT_REMOVEDIR removes only a folder, and only an empty one.
    if (::unlinkat(parent->fd.get(), parent->leaf.c_str(), AT_REMOVEDIR) != 0) {
        return std::unexpected(last_error("rmdir", path));
    }
    return {};
}

Result<void> Dir::hard_link(std::string_view from, std::string_view to) const {
    return hard_link(from, *this, to);
}

Result<void> Dir::hard_link(std::string_view from, const Dir& to_dir, std::string_view to) const {
    auto source = open_parent(fd_.get(), from, mounts_for(passes_mounts_));
    if (!source) {
        return std::unexpected(source.error());
    }
    struct stat st {};
    // The source is stat'ed without following, so a link there is refused as a link before the
    // target is resolved.
    if (::fstatat(source->fd.get(), source->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_error("link", from));
    }
    if (S_ISLNK(st.st_mode)) {
        return std::unexpected(Error::link(from));
    }
    auto target = open_parent(to_dir.fd(), to, mounts_for(to_dir.passes_mounts_));
    if (!target) {
        return std::unexpected(target.error());
    }
    // Flags 0: linkat never follows a link at the source.
    detail::mutation_point();
    if (::linkat(source->fd.get(), source->leaf.c_str(), target->fd.get(), target->leaf.c_str(),
                 0) != 0) {
        return std::unexpected(last_error("link", to));
    }
    return {};
}

Result<std::vector<DirEntry>> Dir::list(std::string_view path) const {
    auto fd = open_beneath(fd_.get(), path, O_RDONLY | O_DIRECTORY, 0, mounts_for(passes_mounts_));
    if (!fd) {
        return std::unexpected(fd.error());
    }
    // fdopendir takes over the descriptor only on success. That is why the descriptor is released
    // from the UniqueFd after the check, not before.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd->get()));
    if (!dir) {
        return std::unexpected(last_error("list", path));
    }
    fd->release();  // closedir closes it now
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on error; resetting errno to 0 tells the two
        // apart.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(last_error("list", path));
            }
            return entries;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        DirEntry out{std::string(name), EntryKind::other};
        unsigned char type = entry->d_type;
        // With the test hook installed, the hook runs first and the reported type is dropped,
        // which forces the fstatat path.
        if (g_list_hook) {
            g_list_hook(name);
            type = DT_UNKNOWN;
        }
        switch (type) {
            case DT_REG:
                out.kind = EntryKind::file;
                break;
            case DT_DIR:
                out.kind = EntryKind::directory;
                break;
            case DT_LNK:
                out.kind = EntryKind::link;
                break;
            // Some file systems report DT_UNKNOWN, and the kind then comes from fstatat without
            // following. Errors other than ENOENT leave the entry as other.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    out.kind = detail::kind_of_mode(st.st_mode);
                } else if (errno == ENOENT) {
                    // Removed since the folder was read: no entry any more.
                    continue;
                }
                break;
            }
            // Pipes, sockets and devices stay other.
            default:
                break;
        }
        entries.push_back(std::move(out));
    }
}

// read_all and write_all report an empty path, so their errors are rebuilt here with the path.
Result<std::string> Dir::read_file(std::string_view path, std::size_t max_bytes) const {
    auto fd = open_file(path, OpenMode::read);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto bytes = read_all(*fd, max_bytes);
    if (!bytes) {
        return std::unexpected(Error::system(bytes.error().code(), "read", path));
    }
    return bytes;
}

Result<void> Dir::write_file(std::string_view path, std::string_view bytes) const {
    auto fd = open_file(path, OpenMode::write | OpenMode::create | OpenMode::truncate);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto written = write_all(*fd, bytes);
    if (!written) {
        return std::unexpected(Error::system(written.error().code(), "write", path));
    }
    return {};
}

// The target is truncated before any byte is copied, so a failure part way leaves it holding only
// the bytes written so far. Reads restart on EINTR. Each chunk of up to 128 KiB goes through
// write_all, so an armed write fault applies.
Result<void> Dir::copy_file(std::string_view from, std::string_view to) const {
    auto source = open_file(from, OpenMode::read);
    if (!source) {
        return std::unexpected(source.error());
    }
    auto target = open_file(to, OpenMode::write | OpenMode::create | OpenMode::truncate);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto buffer = std::make_unique<char[]>(128 * 1024);
    for (;;) {
        ssize_t n = ::read(source->get(), buffer.get(), 128 * 1024);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error("read", from));
        }
        if (n == 0) {
            return {};
        }
        auto written =
            write_all(*target, std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        if (!written) {
            return std::unexpected(Error::system(written.error().code(), "write", to));
        }
    }
}

// fsyncs this folder's own descriptor; an error here names no path.
Result<void> Dir::sync() const {
    return flush_folder(fd_.get(), "");
}

}  // namespace zolvantia::platform
