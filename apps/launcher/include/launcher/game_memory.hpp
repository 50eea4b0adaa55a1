#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "launcher-core/game/memory_policy.hpp"
#include "launcher/app.hpp"

namespace zolvantia::app {

// The saved choice and the free memory right now, holding the preferences
// slot only while they are read and weighed. A failure is the page's text.
std::expected<core::MemoryAdvice, std::string> current_memory_advice(App& app);

// The memory the game gets now, or the low-memory text when it may not start.
std::expected<std::uint32_t, std::string> resolve_game_memory(App& app);

}  // namespace zolvantia::app
