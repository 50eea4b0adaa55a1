// Kept free of the rest of the platform library: the page's process loads this
// code too, in a module built without the sanitizers of the tests.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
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

std::string read_file(const char* path) {
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

std::string_view next_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// The head line of a mapping in /proc/PID/maps and smaps:
// start-end perms offset dev inode [path]
struct MappingHead {
    std::uintptr_t start = 0;
    std::uintptr_t stop = 0;
    bool writable = false;
    bool private_file = false;  // a private mapping of a file
};

std::optional<MappingHead> mapping_head(std::string_view line) {
    std::size_t dash = line.find('-');
    std::size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
        return std::nullopt;
    MappingHead head;
    head.start = hex(line.substr(0, dash));
    head.stop = hex(line.substr(dash + 1, space - dash - 1));
    if (line.size() >= space + 5) {
        head.writable = line[space + 2] == 'w';
        head.private_file =
            line[space + 4] == 'p' && line.find('/', space) != std::string_view::npos;
    }
    if (head.start == 0 || head.stop <= head.start)
        head.private_file = false;
    return head;
}

}  // namespace

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> private_file_mappings(
    std::string_view maps) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
    while (!maps.empty()) {
        auto head = mapping_head(next_line(maps));
        if (head && head->private_file)
            out.emplace_back(head->start, head->stop);
    }
    return out;
}

std::uint64_t page_out_file_mappings() {
    // Read whole before advising: the list is not changed by the advice.
    std::uint64_t advised = 0;
    for (auto [start, stop] : private_file_mappings(read_file("/proc/self/maps"))) {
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

namespace {

struct CodeWalk {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> clean;  // sorted by start
    std::uintptr_t page = 0;
    std::uint64_t advised = 0;
};

int unmap_object_code(dl_phdr_info* object, std::size_t, void* data) {
    auto& walk = *static_cast<CodeWalk*>(data);
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
            continue;
        // Whole pages of the segment only: a page it shares with a writable
        // neighbour keeps that neighbour's data.
        const std::uintptr_t first = object->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t start = (first + walk.page - 1) / walk.page * walk.page;
        const std::uintptr_t stop = (first + segment.p_filesz) / walk.page * walk.page;
        auto mapping =
            std::upper_bound(walk.clean.begin(), walk.clean.end(), start,
                             [](std::uintptr_t at, const auto& range) { return at < range.first; });
        if (mapping != walk.clean.begin())
            --mapping;
        for (; mapping != walk.clean.end() && mapping->first < stop; ++mapping) {
            const std::uintptr_t from = std::max(start, mapping->first);
            const std::uintptr_t to = std::min(stop, mapping->second);
            if (to > from &&
                ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0)
                walk.advised += to - from;
        }
    }
    return 0;
}

}  // namespace

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> unwritten_file_mappings(
    std::string_view smaps) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
    std::optional<std::pair<std::uintptr_t, std::uintptr_t>> current;
    while (!smaps.empty()) {
        std::string_view line = next_line(smaps);
        if (auto head = mapping_head(line)) {
            current.reset();
            if (head->private_file && !head->writable)
                current.emplace(head->start, head->stop);
            continue;
        }
        // Pages written since they were mapped are counted as anonymous: such a
        // mapping keeps every page.
        constexpr std::string_view anonymous = "Anonymous:";
        if (current && line.starts_with(anonymous)) {
            std::string_view value = line.substr(anonymous.size());
            value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
            if (value == "0 kB")
                out.push_back(*current);
            current.reset();
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t unmap_idle_code() {
    CodeWalk walk;
    walk.clean = unwritten_file_mappings(read_file("/proc/self/smaps"));
    walk.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The loader holds its lock while it walks the objects: none is loaded or
    // unloaded meanwhile, so every range advised is still that object's segment.
    ::dl_iterate_phdr(unmap_object_code, &walk);
    return walk.advised;
}

void release_idle_memory() {
    ::malloc_trim(0);
    page_out_file_mappings();
    unmap_idle_code();
}

}  // namespace zolvantia::platform
