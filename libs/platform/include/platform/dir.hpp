#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// How paths below a folder handle are resolved. `automatic` uses openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS when the kernel offers it and otherwise
// opens one component at a time with O_NOFOLLOW. Tests force either way.
enum class Resolver { automatic, openat2, per_component };
void set_resolver(Resolver resolver);
// The way `automatic` resolves on this kernel (openat2 or per_component), or the
// forced one.
Resolver effective_resolver();

// Options of Dir::open_file, combined with |.
enum class OpenMode : unsigned {
    read = 1,
    write = 2,
    create = 4,      // create when missing
    create_new = 8,  // create, failing when the entry exists
    truncate = 16,
};
constexpr OpenMode operator|(OpenMode a, OpenMode b) {
    return static_cast<OpenMode>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(OpenMode set, OpenMode flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::other;
};

// An open folder (an O_DIRECTORY descriptor). Every operation takes a path
// relative to it with "/" between components; "" and "." name the folder
// itself. An absolute path or a ".." component is refused (ErrorKind::escape)
// and so is a symbolic link at any component, the last one included
// (ErrorKind::link); nothing is ever resolved as one string from outside the
// folder. A mount point below the folder (another file system, or a bind mount
// of a folder or a file) leads elsewhere just as a link does and is refused the
// same way (ErrorKind::link); only Dir::root(), the walk through the system's
// own folders, passes mount points. Every descriptor is opened O_CLOEXEC.
// Test hook: while an object of this type lives, Dir::list ignores the entry
// types that readdir gives, as on file systems that leave them unknown, and
// calls `before_each` with each entry's name before looking the entry up. Not
// for use outside tests.
class ListWithoutEntryTypes {
  public:
    explicit ListWithoutEntryTypes(std::function<void(std::string_view name)> before_each);
    ListWithoutEntryTypes(const ListWithoutEntryTypes&) = delete;
    ListWithoutEntryTypes& operator=(const ListWithoutEntryTypes&) = delete;
    ~ListWithoutEntryTypes();
};

// Test hook: while an object of this type lives, every flush of a folder by this
// layer (Dir::sync, and the flush of a parent after a folder was made in it) is
// recorded with the folder's device and inode. Not for use outside tests.
class FolderFlushLog {
  public:
    struct Entry {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Entry&) const = default;
    };
    FolderFlushLog();
    FolderFlushLog(const FolderFlushLog&) = delete;
    FolderFlushLog& operator=(const FolderFlushLog&) = delete;
    ~FolderFlushLog();
    std::vector<Entry> entries() const;

  private:
    std::vector<Entry> entries_;
};

class Dir {
  public:
    // Opens an absolute folder path from "/", one component at a time, refusing
    // a link at any of them (mount points on the way are the system's own).
    static Result<Dir> open(const std::filesystem::path& absolute);
    // The file-system root "/"; lookups below it pass mount points.
    static Result<Dir> root();

    Dir() = default;
    explicit Dir(UniqueFd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    Result<Dir> duplicate() const;

    Result<Dir> open_dir(std::string_view path) const;
    // Files are created with mode 0644 (less the umask). Only a regular file or
    // a folder is opened: the entry's kind is looked at first, and a FIFO,
    // socket or device in its place is refused (EINVAL) without being opened,
    // so that nothing waits on a FIFO or acts on a device.
    Result<UniqueFd> open_file(std::string_view path, OpenMode mode) const;
    // Metadata of the entry; a final link is reported as EntryKind::link, and so
    // is a final mount point.
    Result<Stat> stat(std::string_view path) const;
    // Metadata of what a final link points to (links on the way are still
    // refused). Only for existence tests: the target may lie anywhere.
    Result<Stat> stat_following(std::string_view path) const;

    // A new folder is made durable: its parent is flushed once it is made.
    Result<void> create_dir(std::string_view path) const;
    // Creates the folder and its missing parents; existing folders are fine. Each
    // folder made is made durable, as by create_dir.
    Result<void> create_dirs(std::string_view path) const;
    // Renames `from` to `to`, replacing an existing `to`.
    Result<void> rename(std::string_view from, std::string_view to) const;
    Result<void> rename(std::string_view from, const Dir& to_dir, std::string_view to) const;
    // Swaps two entries in one step (renameat2 RENAME_EXCHANGE).
    Result<void> exchange(std::string_view a, std::string_view b) const;
    Result<void> unlink(std::string_view path) const;
    Result<void> remove_dir(std::string_view path) const;
    // A new name `to` for the file `from`; an existing `to` is an error.
    Result<void> hard_link(std::string_view from, std::string_view to) const;
    Result<void> hard_link(std::string_view from, const Dir& to_dir, std::string_view to) const;

    // The entries of a folder in the order the system gives them ("." and ".."
    // left out). An entry that goes away while the folder is read is left out;
    // one whose type cannot be read is reported as EntryKind::other, so that
    // the caller's own look at it decides.
    Result<std::vector<DirEntry>> list(std::string_view path = "") const;
    // The whole file, when it holds at most `max_bytes`; a longer one fails with
    // EFBIG (Error::too_large) having read no more than `max_bytes` + 1 bytes.
    Result<std::string> read_file(std::string_view path, std::size_t max_bytes) const;
    // Writes `bytes` to a new or truncated file (not atomic).
    Result<void> write_file(std::string_view path, std::string_view bytes) const;
    // Copies a file's contents to a new or truncated file.
    Result<void> copy_file(std::string_view from, std::string_view to) const;
    // Flushes the folder itself, so that renames and new entries in it last.
    Result<void> sync() const;

  private:
    UniqueFd fd_;
    bool passes_mounts_ = false;  // only the root's
};

}  // namespace zolvantia::platform
