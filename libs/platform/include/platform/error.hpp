#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zolvantia::platform {

// What went wrong, as far as a caller may act on it: an operating-system
// failure (with its errno), a link met on the way to an entry (a mount point
// counts as one: it leads elsewhere just the same), or a path that would leave
// the folder it is meant for.
enum class ErrorKind { system, link, escape };

// Where an entry of the wrong kind was found: at the path itself, or on the way
// to it (a component that had to be a folder and is not one).
enum class WrongKindAt { path, on_the_way };

class Error {
  public:
    // An operating-system failure of `operation` on `path`; the text carries the
    // system's own description of `code`.
    static Error system(int code, std::string_view operation, std::string_view path);
    static Error link(std::string_view path);
    // A mount point on the way to `path`: of kind link, with its own text.
    static Error mount(std::string_view path);
    static Error escape(std::string_view path, std::string_view why);
    // An entry of the wrong kind, never opened: what stands at `entry` (the path
    // itself, or a component on the way to it) has the type bits `mode`
    // (S_IFMT of stat(2)). A system failure whose errno says what it is: ENOTDIR
    // on the way, EISDIR for a folder, ELOOP for a link, EINVAL for the rest
    // (a pipe, a socket, a device).
    static Error wrong_kind(std::string_view path, std::string_view entry, unsigned mode,
                            WrongKindAt at);

    ErrorKind kind() const { return kind_; }
    // errno of a system failure; ELOOP for a link, EXDEV for a mount point or
    // an escape.
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    bool not_found() const { return kind_ == ErrorKind::system && code_ == ENOENT; }
    bool busy() const { return kind_ == ErrorKind::system && code_ == EWOULDBLOCK; }
    // A file longer than the limit its reader was given.
    bool too_large() const { return kind_ == ErrorKind::system && code_ == EFBIG; }
    // Something other than what belongs there stands at the path or on the way.
    bool wrong_kind() const { return wrong_kind_; }
    // For a wrong kind: the entry that holds it, its type bits and where it stands.
    const std::string& entry() const { return entry_; }
    unsigned found_mode() const { return found_mode_; }
    WrongKindAt wrong_kind_at() const { return at_; }

  private:
    Error(ErrorKind kind, int code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    ErrorKind kind_;
    int code_;
    std::string message_;
    bool wrong_kind_ = false;
    std::string entry_;
    unsigned found_mode_ = 0;
    WrongKindAt at_ = WrongKindAt::path;
};

template <class T>
using Result = std::expected<T, Error>;

// The current errno as a system Error.
Error last_error(std::string_view operation, std::string_view path);

}  // namespace zolvantia::platform
