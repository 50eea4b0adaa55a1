#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

enum class EntryKind { file, directory, link, other };

// Metadata of one entry, read without following it when it is a link.
struct Stat {
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;
    unsigned mode = 0;  // permission bits and type bits as stat(2) gives them
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Last change of the contents and of the entry itself, in nanoseconds
    // since 1970, as the file system keeps them.
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// Which file an entry is and how it stood: an entry with the same stamp later
// (same file, size and change times) has not been written in between.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    static FileStamp of(const Stat& st) {
        return FileStamp{st.device, st.inode, st.size, st.modified_ns, st.changed_ns};
    }
    bool operator==(const FileStamp&) const = default;
};

// When a file checked once may count as checked later without being read again.
// The check's digest stands for the file while its entry keeps the stamp it had
// during the read, and only if the file had been still for a while before the
// read began: a write in the clock tick of the last change can leave the times
// as they were. What stays open: a file changed between its check and its use
// keeps its stamp only when it is written through a writable shared mapping,
// the same window every check has before the game reads the file.
inline constexpr std::chrono::seconds kSettledFor{2};

class SettledRule {
  public:
    // Made as the read begins; `settled` is how long the file must have been still.
    explicit SettledRule(std::chrono::nanoseconds settled)
        : before_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch() - settled)
                         .count()) {}
    // Whether the entry `stamp` (taken as the read began) had been still long enough.
    bool settled(const FileStamp& stamp) const {
        return stamp.modified_ns < before_ns_ && stamp.changed_ns < before_ns_;
    }

  private:
    std::int64_t before_ns_;
};

Result<Stat> stat_fd(const UniqueFd& fd);

// The one way to open a file that must be a plain file where it stands (a file of
// the game's runtime, of the download cache): `path` is looked at first, without
// following a final link and without opening it, since opening a pipe may wait
// for a writer for ever and opening a device may act on it. Only a regular file
// is then opened (read-only, O_NOFOLLOW, never blocking on the open), and what was
// opened must be the entry looked at. The answers a caller tells apart:
// - missing: not_found() (ENOENT);
// - of the wrong kind, at the path or on the way to it (a component that is no
//   folder): wrong_kind(), with the entry that holds it and its type;
// - anything else: the system's error.
// Links on the way to the last component are followed as the system follows them.
struct RegularFile {
    UniqueFd fd;  // blocking, at offset 0
    Stat stat;    // of the opened file
};
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The same look without the open, for a check that needs only the metadata: the
// entry's metadata when it is a regular file, and the same answers otherwise.
Result<Stat> stat_regular_file(const std::filesystem::path& path);

// Opens `path` for writing, created (with `mode` less the umask) or truncated, by
// the same look: only a missing entry or a regular file is opened, so a pipe or a
// device planted there is never opened and a folder or link is refused; the
// answers are those of open_regular_file.
Result<UniqueFd> create_regular_file(const std::filesystem::path& path, unsigned mode = 0644);

// How an entry's type bits (S_IFMT of `mode`) are named in diagnostics: "a file",
// "a folder", "a link", "a pipe", "a socket", "a character device"...
std::string_view entry_kind_text(unsigned mode);

// The name an entry set aside into a quarantine takes, tagged to be unique there:
// "instance.lock" with the tag T gives "instance-T.lock", ".zolvantia" gives
// "zolvantia-T". The extension stays last and the name shows in a listing.
std::string aside_name(std::string_view name, std::string_view tag);

// Reads from the current position to the end, when that is at most `max_bytes`.
// More fails with EFBIG (Error::too_large) without holding more than `max_bytes`
// + 1 bytes: a huge or sparse file costs no memory.
Result<std::string> read_all(const UniqueFd& fd, std::size_t max_bytes);

// Writes every byte, going on after short writes and EINTR.
Result<void> write_all(const UniqueFd& fd, std::string_view bytes);

// Flushes the file's data and metadata to the disk (also for a folder).
Result<void> sync_fd(const UniqueFd& fd);

// Test hook: while an object of this type lives, write_all writes at most
// `bytes_allowed` more bytes in the whole process and then fails with `code`,
// as a full disk would. Not for use outside tests.
class WriteFaultInjection {
  public:
    explicit WriteFaultInjection(std::uint64_t bytes_allowed, int code = ENOSPC);
    WriteFaultInjection(const WriteFaultInjection&) = delete;
    WriteFaultInjection& operator=(const WriteFaultInjection&) = delete;
    ~WriteFaultInjection();
};

}  // namespace zolvantia::platform
