// Kept free of the rest of the platform library: the page's process loads this
// code too, in a module built without the sanitizers of the tests.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/memory.hpp"

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace zolvantia::platform {
namespace {

std::string read_maps() {
    std::string text;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::uintptr_t hex(std::string_view text) {
    std::uintptr_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> private_file_mappings(
    std::string_view maps) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
    while (!maps.empty()) {
        std::size_t end = maps.find('\n');
        std::string_view line = maps.substr(0, end);
        maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
        // start-end perms offset dev inode [path]
        std::size_t dash = line.find('-');
        std::size_t space = line.find(' ');
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space ||
            line.size() < space + 5 || line[space + 4] != 'p')
            continue;
        std::size_t path = line.find('/', space);
        if (path == std::string_view::npos)
            continue;
        std::uintptr_t start = hex(line.substr(0, dash));
        std::uintptr_t stop = hex(line.substr(dash + 1, space - dash - 1));
        if (start != 0 && stop > start)
            out.emplace_back(start, stop);
    }
    return out;
}

std::uint64_t page_out_file_mappings() {
    // Read whole before advising: the list is not changed by the advice.
    std::uint64_t advised = 0;
    for (auto [start, stop] : private_file_mappings(read_maps())) {
        // The kernel keeps the content: a clean page is read again from its file
        // when touched, a page shared with another process stays where it is. A
        // mapping gone meanwhile only fails its own call.
        if (::madvise(reinterpret_cast<void*>(start), stop - start, MADV_PAGEOUT) == 0) {
            advised += stop - start;
        } else if (errno == EINVAL) {
            break;  // a kernel without page-out advice
        }
    }
    return advised;
}

void release_idle_memory() {
    ::malloc_trim(0);
    page_out_file_mappings();
}

}  // namespace zolvantia::platform
