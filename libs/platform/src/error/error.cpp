/*
 * Builds Error values with a kind, an errno-style code and a message naming the operation and the
 * path. wrong_kind builds on system and records the entry it found. last_error reads errno, so it
 * must run before another call can change errno.
 */
#include "platform/error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace zolvantia::platform {

// The message is the operation, then the quoted path only when it is non-empty, then the text for
// the code. For example system(ENOENT, "open", "a/b") reads "open 'a/b': " followed by the
// standard text for ENOENT.
Error Error::system(int code, std::string_view operation, std::string_view path) {
    std::string text(operation);
    if (!path.empty()) {
        text += " '";
        text += path;
        text += "'";
    }
    text += ": ";
    text += std::generic_category().message(code);
    return Error(ErrorKind::system, code, std::move(text));
}

Error Error::link(std::string_view path) {
    std::string text = "refused: a symbolic link on the way to '";
    text += path;
    text += "'";
    return Error(ErrorKind::link, ELOOP, std::move(text));
}

Error Error::mount(std::string_view path) {
    std::string text = "refused: a mount point on the way to '";
    text += path;
    text += "'";
    return Error(ErrorKind::link, EXDEV, std::move(text));
}

Error Error::escape(std::string_view path, std::string_view why) {
    std::string text = "refused path '";
    text += path;
    text += "': ";
    text += why;
    return Error(ErrorKind::escape, EXDEV, std::move(text));
}

Error Error::wrong_kind(std::string_view path, std::string_view entry, unsigned mode,
                        WrongKindAt at) {
    int code = EINVAL;
    // A non-folder on the way is always ENOTDIR. Otherwise a folder gives EISDIR, a link gives
    // ELOOP, and any other kind, such as a pipe, gives EINVAL.
    if (at == WrongKindAt::on_the_way) {
        code = ENOTDIR;
    } else if (S_ISDIR(mode)) {
        code = EISDIR;
    } else if (S_ISLNK(mode)) {
        code = ELOOP;
    }
    Error out = system(
        code, at == WrongKindAt::path ? "open (not a regular file)" : "open (no folder on the way)",
        path);
    out.wrong_kind_ = true;
    out.entry_ = entry;
    out.found_mode_ = mode & S_IFMT;
    out.at_ = at;
    return out;
}

Error last_error(std::string_view operation, std::string_view path) {
    return Error::system(errno, operation, path);
}

}  // namespace zolvantia::platform
