#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace zolvantia::platform {

// Memory figures in bytes.
struct MemoryFigures {
    std::uint64_t total = 0;      // MemTotal
    std::uint64_t available = 0;  // MemAvailable
    std::uint64_t page_file = 0;  // MemAvailable + SwapFree
};

// Reads /proc/meminfo.
Result<MemoryFigures> memory_figures();

// Parses the text of /proc/meminfo ("Name:   value kB" lines). MemTotal,
// MemAvailable and SwapFree must all be there.
Result<MemoryFigures> parse_meminfo(std::string_view text);

// Gives back what this process holds but does not need at rest: the free
// memory of the C heap, and the pages of its mapped files (libraries) that it
// has only read, which the kernel maps in again from the page cache when they
// are next used. Pages it wrote to, and shared or writable mappings, are never
// touched. Returns the resident bytes of the file pages let go.
Result<std::uint64_t> release_idle_memory();

}  // namespace zolvantia::platform
