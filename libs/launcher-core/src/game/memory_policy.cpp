/*
 * Turns memory figures into heap-size advice for the game and writes it as JSON. memory_advice
 * derives a recommendation from total and available memory and clamps it between a floor and a
 * ceiling. In automatic mode it adopts that recommendation; otherwise it judges the player's own
 * figure with enough_memory_to_start and may add a low/high warning. json_record names the fields
 * that write_memory_status emits.
 */
#include "launcher-core/game/memory_policy.hpp"

#include <algorithm>

#include "json/document.hpp"
#include "json/record.hpp"

namespace zolvantia::core {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kSystemReserveBytes = 2'147'483'648;  // 2 GiB
constexpr std::uint64_t kAutoFloorMb = 6144;
constexpr std::uint64_t kAutoCeilingMb = 10240;

// Rounds down to a multiple of 512, e.g. 1500 becomes 1024.
std::uint64_t down_to_512(std::uint64_t mb) {
    return mb / 512 * 512;
}

}  // namespace

bool enough_memory_to_start(std::uint64_t max_heap_mb, const platform::MemoryFigures& figures) {
    // At most 2048 MiB of the heap counts, plus the 2 GiB reserve; a 4096 MiB heap needs 4 GiB
    // both available and in the page file.
    const std::uint64_t need =
        std::min<std::uint64_t>(max_heap_mb, 2048) * kMiB + kSystemReserveBytes;
    return figures.available >= need && figures.page_file >= need;
}

MemoryAdvice memory_advice(std::uint32_t ram_mb, bool automatic,
                           const platform::MemoryFigures& figures) {
    MemoryAdvice advice;
    advice.total_mb = figures.total / kMiB;
    // The smaller of available memory and page file is what counts as available.
    advice.available_mb = std::min(figures.available, figures.page_file) / kMiB;
    const std::uint64_t headroom =
        down_to_512(advice.available_mb >= 2048 ? advice.available_mb - 2048 : 0);
    const std::uint64_t half = down_to_512(figures.total / (2 * kMiB));
    const std::uint64_t safe = std::min(half, headroom);
    const std::uint64_t cap = std::min(safe, kAutoCeilingMb);
    // When safe is below the floor the recommendation still reads the floor, but can_auto_launch
    // is false.
    advice.recommended_mb = static_cast<std::uint32_t>(std::max(cap, kAutoFloorMb));
    advice.can_auto_launch = safe >= kAutoFloorMb;
    advice.automatic = automatic;
    if (automatic) {
        advice.selected_mb = advice.recommended_mb;
        advice.can_launch = advice.can_auto_launch;
        return advice;
    }
    advice.selected_mb = ram_mb;
    advice.can_launch = enough_memory_to_start(ram_mb, figures);
    // The low test runs first, so with a cap below the floor a small figure reads "low", not
    // "high".
    if (ram_mb < kAutoFloorMb) {
        advice.warning = "low";
    } else if (ram_mb > cap) {
        advice.warning = "high";
    }
    return advice;
}

const json::Record<MemoryAdvice>& json_record(json::tag<MemoryAdvice>) {
    // Built once on first call; each field gets its camelCase JSON key under the record name
    // MemoryStatus.
    static const json::Record<MemoryAdvice> record{
        "MemoryStatus",
        {
            json::field<&MemoryAdvice::total_mb>("totalMb"),
            json::field<&MemoryAdvice::available_mb>("availableMb"),
            json::field<&MemoryAdvice::recommended_mb>("recommendedMb"),
            json::field<&MemoryAdvice::selected_mb>("selectedMb"),
            json::field<&MemoryAdvice::automatic>("automatic"),
            json::field<&MemoryAdvice::can_launch>("canLaunch"),
            json::field<&MemoryAdvice::can_auto_launch>("canAutoLaunch"),
            json::field<&MemoryAdvice::warning>("warning"),
        }};
    return record;
}

std::string write_memory_status(const MemoryAdvice& advice) {
    return json::write_document(advice);
}

}  // namespace zolvantia::core
