#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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

// Gives back what start-up left behind, once the process rests: the free memory
// of the C heap, then the pages of its private file mappings, then what stays
// mapped of its code (see below).
void release_idle_memory();

// Asks the kernel to page out this process's private file mappings: the code and
// read-only data of the program and its libraries, most of which only ran or was
// read while starting. What is used again comes back from its file when touched;
// pages that another process maps too stay. Answers the bytes of the mappings
// advised (0 on a kernel without the advice).
std::uint64_t page_out_file_mappings();

// Drops this process's hold on the pages of its program's and libraries' read-only
// segments (code, constants) that other processes map too, which page-out leaves:
// the pages stay in the kernel's file cache, and what runs again is mapped back
// from there when touched. Writable segments, and every mapping that holds a page
// written since it was mapped (relocated or patched code), keep all their pages.
// Answers the bytes advised.
std::uint64_t unmap_idle_code();

// The sorted [start, end) address ranges of the read-only private mappings of
// files that hold no written page, in the text of /proc/PID/smaps.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> unwritten_file_mappings(
    std::string_view smaps);

// The [start, end) address ranges of the private mappings of files in the text of
// /proc/PID/maps.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> private_file_mappings(std::string_view maps);

}  // namespace zolvantia::platform
