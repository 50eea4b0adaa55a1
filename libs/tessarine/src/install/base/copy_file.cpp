/*
 * Copies a regular file into a name below an open folder handle, reading 64 KiB at a time and
 * writing each piece out in full. It also splits a relative name at its last slash.
 */
#include "copy_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_io.hpp"

namespace tessarine::detail {

namespace fsys = zolvantia::platform;

int copy_into(const std::filesystem::path& source, const fsys::Dir& dir, std::string_view name) {
    auto in = fsys::open_regular_file(source);
    if (!in) {
        return in.error().code();
    }
    auto out = dir.open_file(
        name, fsys::OpenMode::write | fsys::OpenMode::create | fsys::OpenMode::truncate);
    if (!out) {
        return out.error().code();
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // A read interrupted by a signal is retried. Any other read failure returns its errno, and
        // a read of 0 bytes is the end of the source.
        ssize_t n = ::read(in->fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        auto written = fsys::write_all(*out, std::string_view(buffer.data(), n));
        if (!written) {
            return written.error().code();
        }
    }
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view name) {
    std::size_t slash = name.rfind('/');
    // A name with no slash has an empty folder part: "c" gives "" and "c".
    if (slash == std::string_view::npos) {
        return {std::string_view(), name};
    }
    return {name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace tessarine::detail
