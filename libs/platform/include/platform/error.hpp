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

class Error {
  public:
    // An operating-system failure of `operation` on `path`; the text carries the
    // system's own description of `code`.
    static Error system(int code, std::string_view operation, std::string_view path);
    static Error link(std::string_view path);
    // A mount point on the way to `path`: of kind link, with its own text.
    static Error mount(std::string_view path);
    static Error escape(std::string_view path, std::string_view why);

    ErrorKind kind() const { return kind_; }
    // errno of a system failure; ELOOP for a link, EXDEV for a mount point or
    // an escape.
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    bool not_found() const { return kind_ == ErrorKind::system && code_ == ENOENT; }
    bool busy() const { return kind_ == ErrorKind::system && code_ == EWOULDBLOCK; }
    // A file longer than the limit its reader was given.
    bool too_large() const { return kind_ == ErrorKind::system && code_ == EFBIG; }

  private:
    Error(ErrorKind kind, int code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    ErrorKind kind_;
    int code_;
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// The current errno as a system Error.
Error last_error(std::string_view operation, std::string_view path);

}  // namespace zolvantia::platform
