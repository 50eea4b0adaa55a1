#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "platform/memory.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kLowMemoryText =
    "Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить "
    "запуск».";

// What the memory policy makes of the saved choice and the system's figures.
// Amounts in MiB.
struct MemoryAdvice {
    std::uint64_t total_mb = 0;
    // The smaller of free physical memory and free page file.
    std::uint64_t available_mb = 0;
    std::uint32_t recommended_mb = 0;
    // What the game would get now.
    std::uint32_t selected_mb = 0;
    bool automatic = false;
    bool can_launch = false;
    // Whether automatic mode would allow a launch now.
    bool can_auto_launch = false;
    // "low" or "high", only for a fixed amount.
    std::optional<std::string> warning;

    bool operator==(const MemoryAdvice&) const = default;
};

// The one memory policy: automatic mode takes half the physical memory and
// leaves 2 GiB free, between 6 and 10 GiB; a fixed amount is allowed while
// the game's first 2 GiB and 2 GiB for the system are free.
MemoryAdvice memory_advice(std::uint32_t ram_mb, bool automatic,
                           const platform::MemoryFigures& figures);

// Whether the free memory allows a game whose heap may grow to `max_heap_mb`:
// min(max_heap_mb, 2048) MiB plus 2 GiB, both physically and in the page file.
bool enough_memory_to_start(std::uint64_t max_heap_mb, const platform::MemoryFigures& figures);

// The page's view of an advice, the memory_status reply: {"totalMb":..,"availableMb":..,
// "recommendedMb":..,"selectedMb":..,"automatic":..,"canLaunch":..,"canAutoLaunch":..,
// "warning":..|null}.
const json::Record<MemoryAdvice>& json_record(json::tag<MemoryAdvice>);
std::string write_memory_status(const MemoryAdvice& advice);

}  // namespace zolvantia::core
