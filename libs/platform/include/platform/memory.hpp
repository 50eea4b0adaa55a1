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

// Hands the free memory that the process's allocator keeps back to the system:
// the pages a large piece of work freed otherwise stay with the process for its
// life. Walks the allocator's free lists; nothing fails.
void return_free_heap();

// Parses the text of /proc/meminfo ("Name:   value kB" lines). MemTotal,
// MemAvailable and SwapFree must all be there.
Result<MemoryFigures> parse_meminfo(std::string_view text);

}  // namespace zolvantia::platform
