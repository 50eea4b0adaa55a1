#include "platform/error.hpp"

#include <cerrno>
#include <string>
#include <system_error>

namespace zolvantia::platform {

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

Error last_error(std::string_view operation, std::string_view path) {
    return Error::system(errno, operation, path);
}

}  // namespace zolvantia::platform
