/*
 * Reads the system's memory figures from /proc/meminfo and asks the C library to give free heap
 * memory back to the system. memory_figures opens the file, reads at most 1 MiB of it and hands
 * the text to parse_meminfo. parse_meminfo looks up three fields through field and turns each one
 * from kB into bytes. A field that is missing or malformed fails the whole parse with EINVAL, so
 * no partial figures come back.
 */
#include "platform/memory.hpp"

#include <fcntl.h>
#include <malloc.h>

#include <charconv>
#include <optional>
#include <string>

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
        // A line matches only when the name is followed at once by a colon, so a search for
        // "MemTotal" skips a line such as "MemTotalX: 5 kB".
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ':') {
            continue;
        }
        std::string_view rest = line.substr(name.size() + 1);
        std::size_t first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            // The first line with the name decides the result: if nothing follows the colon, later
            // lines are not searched.
            return std::nullopt;
        }
        rest.remove_prefix(first);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc{}) {
            return std::nullopt;
        }
        // Whatever follows the digits is the unit, with surrounding blanks and a trailing carriage
        // return trimmed off.
        std::string_view unit(ptr, static_cast<std::size_t>(rest.data() + rest.size() - ptr));
        std::size_t unit_start = unit.find_first_not_of(" \t");
        unit = unit_start == std::string_view::npos ? std::string_view{} : unit.substr(unit_start);
        while (!unit.empty() &&
               (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r')) {
            unit.remove_suffix(1);
        }
        if (unit == "kB") {
            // Guards the multiplication from wrapping. For example, "MemTotal:  16384 kB" gives
            // 16384 * 1024 = 16777216 bytes.
            if (value > UINT64_MAX / 1024) {
                return std::nullopt;
            }
            return value * 1024;
        }
        // A bare number with no unit is taken as bytes already; any other unit fails.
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
    // page_file adds free swap to available memory, so 2 GiB available and 1 GiB of free swap give
    // 3 GiB.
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

// With an argument of 0, malloc_trim keeps no padding at the top of the heap; its return value is
// not used.
void return_free_heap() {
    ::malloc_trim(0);
}

}  // namespace zolvantia::platform
