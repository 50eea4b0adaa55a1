#include "platform/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.hpp"

namespace zolvantia::platform {
namespace {

// The value of "name:   N kB" in bytes, when the line is there and well formed.
std::optional<std::uint64_t> field(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ':') {
            continue;
        }
        std::string_view rest = line.substr(name.size() + 1);
        std::size_t first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(first);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc{}) {
            return std::nullopt;
        }
        std::string_view unit(ptr, static_cast<std::size_t>(rest.data() + rest.size() - ptr));
        std::size_t unit_start = unit.find_first_not_of(" \t");
        unit = unit_start == std::string_view::npos ? std::string_view{} : unit.substr(unit_start);
        while (!unit.empty() &&
               (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r')) {
            unit.remove_suffix(1);
        }
        if (unit == "kB") {
            if (value > UINT64_MAX / 1024) {
                return std::nullopt;
            }
            return value * 1024;
        }
        if (unit.empty()) {
            return value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<MemoryFigures> parse_meminfo(std::string_view text) {
    auto total = field(text, "MemTotal");
    auto available = field(text, "MemAvailable");
    auto swap_free = field(text, "SwapFree");
    if (!total || !available || !swap_free) {
        return std::unexpected(Error::system(EINVAL, "parse", "/proc/meminfo"));
    }
    MemoryFigures out;
    out.total = *total;
    out.available = *available;
    out.page_file = *available + *swap_free;
    return out;
}

Result<MemoryFigures> memory_figures() {
    UniqueFd fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(last_error("open", "/proc/meminfo"));
    }
    // A few kilobytes on any kernel.
    auto text = read_all(fd, 1 << 20);
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_meminfo(*text);
}

namespace {

struct FileMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool candidate = false;  // private, read-only, backed by a file
    std::uint64_t resident = 0;
    std::uint64_t anonymous = 0;
};

std::optional<std::uint64_t> kilobytes(std::string_view line, std::string_view name) {
    if (!line.starts_with(name))
        return std::nullopt;
    line.remove_prefix(name.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc{})
        return std::nullopt;
    return value * 1024;
}

// "start-end perms offset dev inode [path]", the header of each mapping in smaps.
std::optional<FileMapping> mapping_header(std::string_view line) {
    FileMapping mapping;
    const char* const last = line.data() + line.size();
    auto [after_start, e1] = std::from_chars(line.data(), last, mapping.start, 16);
    if (e1 != std::errc{} || after_start == last || *after_start != '-')
        return std::nullopt;
    auto [after_end, e2] = std::from_chars(after_start + 1, last, mapping.end, 16);
    if (e2 != std::errc{} || last - after_end < 6 || *after_end != ' ')
        return std::nullopt;
    const std::string_view perms(after_end + 1, 4);
    // The fields after the permissions: offset, device, inode and the path.
    std::string_view rest(after_end + 6, static_cast<std::size_t>(last - after_end - 6));
    std::string_view fields[3];
    for (auto& field : fields) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const std::size_t space = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, space);
        rest.remove_prefix(space);
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const bool has_file = !fields[2].empty() && fields[2] != "0" && rest.starts_with('/') &&
                          !rest.starts_with("/dev/");
    mapping.candidate = has_file && perms[1] == '-' && perms[3] == 'p';
    return mapping;
}

}  // namespace

Result<std::uint64_t> release_idle_memory() {
    ::malloc_trim(0);
    UniqueFd fd(::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(last_error("open", "/proc/self/smaps"));
    }
    auto text = read_all(fd, 64u << 20);
    if (!text) {
        return std::unexpected(text.error());
    }
    std::vector<FileMapping> mappings;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (auto header = mapping_header(line)) {
            mappings.push_back(*header);
        } else if (!mappings.empty()) {
            if (auto value = kilobytes(line, "Rss:"))
                mappings.back().resident = *value;
            else if (auto value = kilobytes(line, "Anonymous:"))
                mappings.back().anonymous = *value;
        }
    }
    std::uint64_t released = 0;
    for (const auto& mapping : mappings) {
        // A page written to (a relocation, say) is this process's own copy, which
        // dropping would lose: such a mapping stays whole. A read-only mapping
        // cannot gain one without being made writable first.
        if (!mapping.candidate || mapping.anonymous != 0 || mapping.resident == 0)
            continue;
        if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                      MADV_DONTNEED) == 0) {
            released += mapping.resident;
        }
    }
    return released;
}

}  // namespace zolvantia::platform
