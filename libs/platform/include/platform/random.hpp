#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"

namespace zolvantia::platform {

// Fills `out` from the kernel's random source (getrandom).
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace zolvantia::platform
